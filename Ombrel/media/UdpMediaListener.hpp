#pragma once

#include "Ombrel/media/MediaListener.hpp"

#include <asio/ip/udp.hpp>

#include <cstdint>
#include <map>
#include <memory>

namespace ombrel {

class StrandQueue;
class UdpMediaFlow;

// The media port on one dual-stack UDP socket (IPv4 only where the system has no IPv6). Datagrams
// are sorted into flows by peer address; senders write to a flow's peer straight from their own
// thread, many datagrams per system call. The socket stays open while anyone still holds a flow,
// so a sender never writes to a closed or reused descriptor.
class UdpMediaListener final : public MediaListener, public std::enable_shared_from_this<UdpMediaListener> {
public:
    // Makes the socket (throws MediaServerError); binding to `port` happens at start().
    static std::shared_ptr<UdpMediaListener> make(std::shared_ptr<StrandQueue> queue, std::uint16_t port);

    UdpMediaListener(std::shared_ptr<StrandQueue> queue, std::uint16_t port);
    ~UdpMediaListener() override;

    void start(Handler handler) override;
    void cancel() override;

    // The socket and the receive buffer, shared with pending receives and with every flow.
    struct Shared;

private:
    void receiveNext();
    void handleReceive(const std::error_code& error, std::size_t length);
    void flowCancelled(const std::shared_ptr<UdpMediaFlow>& flow);
    void fail(const std::error_code& error);

    const std::shared_ptr<StrandQueue> queue_;
    const std::uint16_t port_;
    std::shared_ptr<Shared> shared_;
    Handler handler_;
    bool started_ = false;
    bool cancelled_ = false;
    std::map<asio::ip::udp::endpoint, std::shared_ptr<UdpMediaFlow>> flows_;
};

} // namespace ombrel
