#pragma once

#include "Ombrel/media/MediaClientTransport.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace ombrel {

class StrandQueue;

// A connected UDP socket to the host's media port. Resolves the host, connects and reports ready;
// then drains arriving datagrams many per system call. Runs on the client's strand.
class UdpMediaClientTransport final : public MediaClientTransport,
                                      public std::enable_shared_from_this<UdpMediaClientTransport> {
public:
    UdpMediaClientTransport(std::shared_ptr<StrandQueue> queue, std::string host, std::uint16_t port);
    ~UdpMediaClientTransport() override;

    void start(Handlers handlers) override;
    bool isReady() const override { return ready_; }
    void send(std::span<const std::uint8_t> datagram) override;
    void cancel() override;

    // The socket, resolver and receive buffers, kept alive by pending operations.
    struct Shared;

private:
    void waitForDatagrams();
    void drain();
    void fail(const std::string& reason);

    const std::shared_ptr<StrandQueue> queue_;
    const std::string host_;
    const std::uint16_t port_;
    std::shared_ptr<Shared> shared_;
    Handlers handlers_;
    bool started_ = false;
    bool ready_ = false;
    bool cancelled_ = false;
};

} // namespace ombrel
