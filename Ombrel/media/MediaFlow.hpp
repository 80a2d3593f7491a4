#pragma once

#include "Ombrel/coding/Bytes.hpp"

#include <memory>
#include <span>

namespace ombrel {

// One phone's path to the host's media port as the server and the senders see it: the datagrams
// that came from one peer address, and the way back to it. A flow is identified by the object, not
// the address: once cancelled it stays cancelled, and later datagrams from the same address arrive
// on a new flow.
class MediaFlow {
public:
    virtual ~MediaFlow() = default;

    // Hands the datagrams to the network in order, as one batch, with no completion: errors are not
    // observed and nothing is resent. A cancelled flow drops them. Any thread.
    virtual void send(std::span<const Bytes> datagrams) = 0;
    // Ends the flow; idempotent. The listener learns it on the server's queue. Any thread.
    virtual void cancel() = 0;
    virtual bool isCancelled() const = 0;
};

using MediaFlowPtr = std::shared_ptr<MediaFlow>;

} // namespace ombrel
