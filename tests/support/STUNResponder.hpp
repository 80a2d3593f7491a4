#pragma once

#include "Ombrel/remote/UDPSocket.hpp"

#include <atomic>
#include <memory>

namespace ombrel {
class ThreadPool;
}

namespace ombrel::testing {

// A STUN server for tests: answers every Binding request with the address it came from, as a
// XOR-MAPPED-ADDRESS. Listens on every address of the namespace the constructing thread is in.
class STUNResponder {
public:
    STUNResponder(ThreadPool& pool, std::uint16_t port);
    ~STUNResponder();

    std::uint16_t port() const { return socket_->localPort(); }
    std::uint64_t answered() const { return answered_->load(); }

private:
    std::shared_ptr<UDPSocket> socket_;
    std::shared_ptr<std::atomic<std::uint64_t>> answered_ = std::make_shared<std::atomic<std::uint64_t>>(0);
};

} // namespace ombrel::testing
