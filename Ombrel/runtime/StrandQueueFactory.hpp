#pragma once

#include "Ombrel/runtime/Queue.hpp"

#include <memory>
#include <string>

namespace ombrel {

class StrandQueue;

// Makes serial queues that sockets complete on directly: strands over one Asio context. Socket
// owners are handed one of these, so their I/O completions run on the queue that owns the socket
// without a hop; everything else asks only for a plain QueueFactory.
class StrandQueueFactory : public QueueFactory {
public:
    virtual std::shared_ptr<StrandQueue> makeStrandQueue(std::string label) = 0;
    QueuePtr makeQueue(std::string label) override;
};

} // namespace ombrel
