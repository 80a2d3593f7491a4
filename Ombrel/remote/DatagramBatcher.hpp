#pragma once

#include "Ombrel/coding/Bytes.hpp"
#include "Ombrel/runtime/Queue.hpp"

#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace ombrel {

// Collects the datagrams one turn of a queue emits and sends them together when the turn ends:
// a reliable stream's output adds each encoded segment, and whatever one step of the stream sent
// (a write, a timer, a batch of arriving datagrams) leaves in one system call. The first datagram
// of a turn posts the flush behind the work under way, so nothing waits longer than that work.
// Used on its queue only. What goes out, and in what order, is exactly what was added.
class DatagramBatcher : public std::enable_shared_from_this<DatagramBatcher> {
public:
    using Send = std::function<void(std::span<const Bytes>)>;

    static std::shared_ptr<DatagramBatcher> make(QueuePtr queue, Send send);

    void add(Bytes datagram);
    // Sends what was added so far, in order, now.
    void flush();

    struct Private;
    DatagramBatcher(QueuePtr queue, Send send, Private);

private:
    QueuePtr queue_;
    Send send_;
    std::vector<Bytes> pending_;
    bool flushPosted_ = false;
};

} // namespace ombrel
