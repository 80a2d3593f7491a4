// The STUN client against Debian's coturn, a STUN server we did not write, on the loopback
// interface without authentication. Never reaches a public server.

#include "Ombrel/remote/RemoteEndpoint.hpp"
#include "Ombrel/runtime/ThreadPool.hpp"
#include "support/Subprocess.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <asio/ip/udp.hpp>

#include <future>
#include <unistd.h>

namespace ombrel {
namespace {

using namespace std::chrono_literals;

// Returns the first path that this user may execute, or an empty string, which SetUp takes as a
// reason to skip.
std::string turnserverPath() {
    for (const char* candidate : {"/usr/bin/turnserver", "/usr/sbin/turnserver"}) {
        if (access(candidate, X_OK) == 0) return candidate;
    }
    return {};
}

std::uint16_t unusedLoopbackPort() {
    asio::io_context context;
    // Port 0 lets the system pick a free UDP port. The socket closes on return, which it must,
    // since turnserver is to bind the same port.
    asio::ip::udp::socket socket(context, asio::ip::udp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return socket.local_endpoint().port();
}

class STUNCoturnTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto path = turnserverPath();
        if (path.empty()) GTEST_SKIP() << "coturn's turnserver is not installed (package coturn)";
        port = unusedLoopbackPort();
        // -n keeps turnserver from reading a configuration file installed on the machine, and -S
        // limits it to STUN. The pid file goes to the temporary folder, so no system folder has to
        // be writable.
        server = std::make_unique<Subprocess>(std::vector<std::string>{
            path, "-n", "-z", "-S", "--no-cli", "--no-tls", "--no-dtls", "-L", "127.0.0.1", "-p",
            std::to_string(port), "--log-file=stdout", "--simple-log", "--pidfile=" + (folder.path() / "turn.pid").string()});
        endpoint = RemoteEndpoint::open(pool);
        callbacks = pool.makeQueue("test");
    }

    void TearDown() override {
        // Null when SetUp skipped before opening the endpoint.
        if (endpoint) endpoint->cancel();
    }

    // An empty result means either that no server answered or that the callback did not come
    // within 10 s; callers treat both alike.
    std::vector<STUNMapping> query(std::vector<STUNServer> servers) {
        std::promise<std::vector<STUNMapping>> done;
        auto answer = done.get_future();
        endpoint->queryMappedAddresses(std::move(servers), callbacks,
                                       [&done](std::vector<STUNMapping> m) { done.set_value(std::move(m)); });
        if (answer.wait_for(10s) != std::future_status::ready) return {};
        return answer.get();
    }

    // The server needs a moment to listen; a query that finds nobody ends after 1.5 s.
    std::vector<STUNMapping> queryUntilAnswered(std::vector<STUNServer> servers) {
        // Six attempts of about 1.5 s give the server some 9 s to start. Each attempt passes a
        // copy of the list, as the next one needs it again.
        for (int attempt = 0; attempt < 6; ++attempt) {
            auto mappings = query(servers);
            if (!mappings.empty()) return mappings;
        }
        return {};
    }

    // Declared before server, so the process object is destroyed before the folder that holds its
    // pid file.
    testing::TemporaryFolder folder;
    ThreadPool pool{2};
    std::uint16_t port = 0;
    std::unique_ptr<Subprocess> server;
    std::shared_ptr<RemoteEndpoint> endpoint;
    QueuePtr callbacks;
};

TEST_F(STUNCoturnTest, ServerOnLoopbackReportsTheMappedAddress) {
    auto mappings = queryUntilAnswered({{"127.0.0.1", port}});
    ASSERT_EQ(mappings.size(), 1u) << "coturn did not answer on 127.0.0.1:" << port;
    EXPECT_EQ(mappings[0].server, SocketAddress::ipv4(127, 0, 0, 1, port));
    // No translator lies in between on loopback, so the mapped address must be the endpoint's own
    // port on 127.0.0.1.
    EXPECT_EQ(mappings[0].mapped, SocketAddress::ipv4(127, 0, 0, 1, endpoint->localPort()));
}

TEST_F(STUNCoturnTest, NamesAreResolvedOffTheEndpointsQueueAndGatheringPutsTheMappingFirst) {
    // Waits by numeric address until the server listens, so that the query by name below can do
    // with a single attempt.
    ASSERT_FALSE(queryUntilAnswered({{"127.0.0.1", port}}).empty());
    // "localhost" may also resolve to ::1, where nobody listens: that transaction times out alone.
    auto mappings = query({{"localhost", port}});
    ASSERT_EQ(mappings.size(), 1u);
    EXPECT_EQ(mappings[0].mapped, SocketAddress::ipv4(127, 0, 0, 1, endpoint->localPort()));

    std::promise<RemoteCandidates> done;
    auto answer = done.get_future();
    endpoint->gatherCandidates({{"127.0.0.1", port}}, 1.5, callbacks,
                               [&done](RemoteCandidates c) { done.set_value(std::move(c)); });
    ASSERT_EQ(answer.wait_for(10s), std::future_status::ready);
    auto candidates = answer.get();
    ASSERT_EQ(candidates.publicAddresses.size(), 1u);
    // The address learned through STUN must lead the whole list, ahead of the machine's local
    // addresses.
    EXPECT_EQ(candidates.addresses.front(), candidates.publicAddresses.front());
}

} // namespace
} // namespace ombrel
