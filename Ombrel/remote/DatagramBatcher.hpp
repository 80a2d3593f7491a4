#pragma once

#include "Ombrel/coding/Bytes.hpp"
#include "Ombrel/remote/SocketAddress.hpp"
#include "Ombrel/runtime/Queue.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <vector>

namespace ombrel {

// Collects the datagrams one turn of a queue emits and sends them together when the turn ends:
// a remote endpoint adds each encoded stream segment and media datagram, so whatever one step of a
// stream sent (a write, a timer, a batch of arriving datagrams) leaves in one system call per run
// of datagrams to one destination. The first datagram of a turn posts the flush behind the work
// under way, so nothing waits longer than that work; a send that leads to more datagrams adds them
// to the next turn. Used on its queue only. What goes out, and in what order, is exactly what was
// added.
//
// The datagrams are copied into buffers the batcher keeps with their capacity, so a steady stream
// of segments allocates nothing once the first turns have sized them.
class DatagramBatcher : public std::enable_shared_from_this<DatagramBatcher> {
public:
    using Send = std::function<void(std::span<const Bytes>, const SocketAddress&)>;

    static std::shared_ptr<DatagramBatcher> make(QueuePtr queue, Send send);

    void add(std::span<const std::uint8_t> datagram, const SocketAddress& destination);
    // Sends what was added so far, in order, now.
    void flush();

    struct Private;
    DatagramBatcher(QueuePtr queue, Send send, Private);

private:
    QueuePtr queue_;
    Send send_;
    // The first count_ slots are pending; those after keep their buffers for later turns.
    std::vector<Bytes> slots_;
    std::vector<SocketAddress> destinations_;
    std::size_t count_ = 0;
    bool flushPosted_ = false;
};

} // namespace ombrel
