/*
 * Supplies the fixture and helpers with which the remote tests connect two endpoints and look at
 * the outcome. Each connect appends its result to a vector on the main queue, and streamOf and
 * errorOf take such a result apart without throwing. Queues, network and timers all hang on one
 * simulated clock, so nothing waits in real time.
 */
#pragma once

// Two remote endpoints on a simulated network in virtual time, the phone's as initiator and the
// host's as responder, each handed the other's address directly.

#include "Ombrel/remote/RemoteEndpoint.hpp"
#include "support/SimulatedClock.hpp"
#include "support/SimulatedNetwork.hpp"

#include <gtest/gtest.h>

namespace ombrel::testing {

using namespace std::chrono_literals;

// Keeps only servers given as literal addresses and silently drops the others. The callback runs
// before the resolver returns, with an empty list if nothing was left.
inline STUNClient::Resolver literalResolver() {
    return [](std::vector<STUNServer> servers, std::function<void(std::vector<SocketAddress>)> done) {
        std::vector<SocketAddress> out;
        for (const auto& server : servers) {
            if (auto literal = STUNClient::literal(server)) out.push_back(*literal);
        }
        done(out);
    };
}

// Gives null both for a missing result and for a refused connect, so a test can assert on the
// pointer alone.
inline std::shared_ptr<RemoteStream> streamOf(const std::optional<RemoteEndpoint::ConnectResult>& result) {
    if (!result) return nullptr;
    auto* stream = std::get_if<std::shared_ptr<RemoteStream>>(&*result);
    return stream ? *stream : nullptr;
}

// The counterpart of streamOf: a connect that succeeded gives nullopt, which equals no error, so a
// comparison fails cleanly.
inline std::optional<RemoteConnectError> errorOf(const std::optional<RemoteEndpoint::ConnectResult>& result) {
    if (!result) return std::nullopt;
    auto* error = std::get_if<RemoteConnectError>(&*result);
    return error ? std::optional(*error) : std::nullopt;
}

class RemotePairTest : public ::testing::Test {
protected:
    // Members are initialised in the order they are declared. The clock and network must stay
    // above the endpoints, whose initialisers call makeEndpoint and use both.
    SimulatedClock clock;
    std::shared_ptr<SimulatedNetwork> network = std::make_shared<SimulatedNetwork>(5ms);
    QueuePtr main = clock.makeQueue("main");
    const SocketAddress phoneAddress = *SocketAddress::parse("192.0.2.10:5000");
    const SocketAddress hostAddress = *SocketAddress::parse("198.51.100.20:6000");
    std::shared_ptr<RemoteEndpoint> phone = makeEndpoint(phoneAddress);
    std::shared_ptr<RemoteEndpoint> host = makeEndpoint(hostAddress);
    const Bytes token = Bytes(16, 0x42);
    static constexpr std::uint64_t id = 0xABCDEF0123456789;

    std::vector<RemoteEndpoint::ConnectResult> phoneResults;
    std::vector<RemoteEndpoint::ConnectResult> hostResults;

    std::shared_ptr<RemoteEndpoint> makeEndpoint(const SocketAddress& address) {
        return RemoteEndpoint::create(clock.makeQueue("Ombrel.RemoteEndpoint"), network->bind(address),
                                      literalResolver());
    }
    // The duration is the punching limit in seconds. The handler captures the fixture, so results
    // land in phoneResults in the order they complete.
    void connectPhone(std::uint64_t connectionID = id, double duration = 5) {
        phone->connect(connectionID, token, RemoteRole::initiator, {hostAddress}, duration, main,
                       [this](RemoteEndpoint::ConnectResult r) { phoneResults.push_back(std::move(r)); });
    }
    void connectHost(std::uint64_t connectionID = id, double duration = 5) {
        host->connect(connectionID, token, RemoteRole::responder, {phoneAddress}, duration, main,
                      [this](RemoteEndpoint::ConnectResult r) { hostResults.push_back(std::move(r)); });
    }
    // The assertions need a void function, and a failed one leaves only this helper; the calling
    // test body goes on unless the call was made from SetUp.
    void connectBoth() {
        connectHost();
        connectPhone();
        clock.advance(1s);
        ASSERT_EQ(phoneResults.size(), 1u);
        ASSERT_EQ(hostResults.size(), 1u);
        ASSERT_TRUE(streamOf(phoneResults[0]));
        ASSERT_TRUE(streamOf(hostResults[0]));
    }
    // Takes the first result: at(0) throws if no connect has completed yet, and the pointer is
    // null if the first one was refused.
    std::shared_ptr<RemoteStream> phoneStream() const { return streamOf(phoneResults.at(0)); }
    std::shared_ptr<RemoteStream> hostStream() const { return streamOf(hostResults.at(0)); }

    // Datagrams of a kind sent between two addresses since the log was last cleared.
    template <class Kind>
    std::vector<Kind> packets(const SocketAddress& from, const SocketAddress& to) const {
        std::vector<Kind> out;
        for (const auto& sent : network->sent(from, to)) {
            // STUN messages and other datagrams share the log and are passed over here. A packet
            // of a known type that is malformed makes decode throw, which fails the test.
            if (!RemotePacket::isPacket(sent.datagram)) continue;
            auto packet = RemotePacket::decode(sent.datagram);
            if (auto* kind = std::get_if<Kind>(&packet.kind)) out.push_back(*kind);
        }
        return out;
    }
};

} // namespace ombrel::testing
