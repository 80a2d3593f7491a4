/*
 * Runs TCPControlTransport over real loopback sockets, on strand queues served by a small thread
 * pool. LoopbackPair builds both ends and waits until each reports Ready, while Recorder collects
 * state and viability reports so that the test thread can wait for them. receiveOnce and sendOnce
 * turn one asynchronous call into a blocking one by posting it to the transport's queue and
 * waiting on a future, so they must be called from outside that queue. Connects that are refused,
 * kept waiting, cancelled early or made by name build their transport by hand. The socket options
 * are checked on a bare socket without a transport.
 */
#include "Ombrel/control/TCPControlTransport.hpp"
#include "Ombrel/runtime/StrandQueue.hpp"
#include "Ombrel/runtime/ThreadPool.hpp"
#include "support/WaitableLog.hpp"

#include <gtest/gtest.h>

#include <asio/ip/tcp.hpp>

#include <algorithm>
#include <functional>
#include <future>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <variant>

using namespace ombrel;
using namespace std::chrono_literals;

namespace {

// Records what a transport reports, from whatever thread its queue runs on.
struct Recorder {
    WaitableLog<ControlTransportState> states;
    WaitableLog<bool> viability;

    // The handlers keep a plain pointer to this recorder, so it must stay where it is until the
    // transport has made its last report.
    void start(TCPControlTransport& transport, QueuePtr queue) {
        transport.start(
            std::move(queue), [this](ControlTransportState s) { states.push(std::move(s)); },
            [this](bool v) { viability.push(v); });
    }
    // Looks at the newest state only, so a Ready that another state has already followed does not
    // count. The empty check comes first because back() on an empty log is undefined.
    bool waitReady() {
        return states.waitUntil([](const auto& s) {
            return !s.empty() && std::holds_alternative<ControlTransportState::Ready>(s.back());
        });
    }
};

// The three arguments of a receive completion as one value, so that a promise can carry them. The
// peer's orderly end shows as isComplete with neither content nor error.
struct ReceiveResult {
    std::optional<Bytes> content;
    bool isComplete = false;
    std::optional<TransportError> error;
};

// Posts one receive and blocks until it completes. The posted block captures these locals by
// reference, which works because the frame stays here until the completion has set the promise.
ReceiveResult receiveOnce(TCPControlTransport& transport, QueuePtr queue, std::size_t maximum) {
    std::promise<ReceiveResult> promise;
    auto future = promise.get_future();
    queue->post([&] {
        transport.receive(maximum, [&promise](std::optional<Bytes> c, bool done, std::optional<TransportError> e) {
            promise.set_value({std::move(c), done, std::move(e)});
        });
    });
    // A timeout is only recorded as a failure: get() below goes on waiting, so the promise is not
    // destroyed under a receive that is still outstanding.
    EXPECT_EQ(future.wait_for(30s), std::future_status::ready);
    return future.get();
}

// Works like receiveOnce, for one send. An empty result means success, so callers test it with
// EXPECT_FALSE or ASSERT_FALSE.
std::optional<TransportError> sendOnce(TCPControlTransport& transport, QueuePtr queue, Bytes bytes) {
    std::promise<std::optional<TransportError>> promise;
    auto future = promise.get_future();
    queue->post([&] { transport.send(std::move(bytes), [&promise](auto e) { promise.set_value(e); }); });
    EXPECT_EQ(future.wait_for(30s), std::future_status::ready);
    return future.get();
}

// A connected pair over loopback: `client` made to a port, `server` accepted from it.
struct LoopbackPair {
    // Declared first so that it exists before the queues and the acceptor made from it, and is
    // destroyed after them.
    ThreadPool pool{2};
    std::shared_ptr<StrandQueue> clientQueue = pool.makeStrandQueue("client");
    std::shared_ptr<StrandQueue> serverQueue = pool.makeStrandQueue("server");
    // Port 0 lets the system pick a free port. This constructor also binds and listens, so the
    // client can connect whether or not the accept has been taken up yet.
    asio::ip::tcp::acceptor acceptor{pool.context(), {asio::ip::make_address("127.0.0.1"), 0}};
    std::shared_ptr<TCPControlTransport> client;
    std::shared_ptr<TCPControlTransport> server;
    Recorder clientStates;
    Recorder serverStates;

    // serverParameters go to the accepted end alone; the client is made without any.
    explicit LoopbackPair(ControlTCPParameters serverParameters = {}) {
        std::promise<asio::ip::tcp::socket> accepted;
        // The handler refers to a promise in this frame, which is why the constructor waits for
        // the accepted socket before it goes on.
        acceptor.async_accept([&](std::error_code, asio::ip::tcp::socket s) { accepted.set_value(std::move(s)); });
        client = TCPControlTransport::connecting(clientQueue, {"127.0.0.1", acceptor.local_endpoint().port()});
        EXPECT_EQ(client->remoteHost(), std::nullopt) << "unknown before ready";
        clientQueue->post([this] { clientStates.start(*client, clientQueue); });
        auto future = accepted.get_future();
        EXPECT_EQ(future.wait_for(30s), std::future_status::ready);
        server = TCPControlTransport::accepted(serverQueue, future.get(), serverParameters);
        serverQueue->post([this] { serverStates.start(*server, serverQueue); });
        // Waiting for both ends means that Ready is already logged when a test starts. The test
        // that cancels twice relies on this: it finds Ready at index 0 and Cancelled at index 1.
        EXPECT_TRUE(clientStates.waitReady());
        EXPECT_TRUE(serverStates.waitReady());
    }
    // This body runs before any member is destroyed. The recorders are declared last and so go
    // first, while the transports' handlers still point at them, so cancelling and stopping the
    // pool has to happen here and not be left to the members.
    ~LoopbackPair() {
        client->cancel();
        server->cancel();
        pool.stop();
    }
};

} // namespace

TEST(TCPControlTransport, AConnectionToAPortWhereNothingListensFails) {
    ThreadPool pool(2);
    std::uint16_t port;
    {
        // Asks the system for a free port and gives it up at the end of the scope, so nothing
        // listens there when the client connects.
        asio::ip::tcp::acceptor probe(pool.context(), {asio::ip::make_address("127.0.0.1"), 0});
        port = probe.local_endpoint().port();
    }
    auto queue = pool.makeStrandQueue("client");
    auto transport = TCPControlTransport::connecting(queue, {"127.0.0.1", port});
    Recorder recorder;
    queue->post([&] { recorder.start(*transport, queue); });
    ASSERT_TRUE(recorder.states.waitForCount(1));
    auto states = recorder.states.snapshot();
    // Failed has to be the only report, with no other state ahead of it.
    ASSERT_EQ(states.size(), 1u);
    auto failed = std::get_if<ControlTransportState::Failed>(&states[0]);
    ASSERT_NE(failed, nullptr);
    // This is the system's text for ECONNREFUSED, so the test also shows that the cause of the
    // failure reaches the state.
    EXPECT_EQ(failed->error.description, "Connection refused");
    transport->cancel();
}

// A connect the peer does not take at once: its listen queue is full, so it drops the first SYN and
// the connect waits for the retry about a second later. One such connect completes once the peer
// makes room; another, cancelled while it waits, reports that alone.
TEST(TCPControlTransport, AConnectThatWaitsForThePeerCompletesOrEndsWhenCancelled) {
    ThreadPool pool(2);
    // Opened, bound and put to listen step by step because the constructor that takes an endpoint
    // would listen with the default backlog, and this test needs a backlog of 0.
    asio::ip::tcp::acceptor acceptor(pool.context());
    acceptor.open(asio::ip::tcp::v4());
    acceptor.bind({asio::ip::make_address("127.0.0.1"), 0});
    acceptor.listen(0);
    const std::uint16_t port = acceptor.local_endpoint().port();
    asio::ip::tcp::socket filler(pool.context());
    filler.connect(acceptor.local_endpoint()); // the one connection a queue of length 0 holds

    auto waitingQueue = pool.makeStrandQueue("waiting");
    auto cancelledQueue = pool.makeStrandQueue("cancelled");
    auto waiting = TCPControlTransport::connecting(waitingQueue, {"127.0.0.1", port});
    auto cancelled = TCPControlTransport::connecting(cancelledQueue, {"127.0.0.1", port});
    Recorder waitingStates, cancelledStates;
    waitingQueue->post([&] { waitingStates.start(*waiting, waitingQueue); });
    // start() and cancel() share one block, so no other work on this queue, such as the connect
    // completing, can run between them.
    cancelledQueue->post([&] {
        cancelledStates.start(*cancelled, cancelledQueue);
        cancelled->cancel();
    });
    ASSERT_TRUE(cancelledStates.states.waitForCount(1));
    EXPECT_TRUE(std::holds_alternative<ControlTransportState::Cancelled>(cancelledStates.states.snapshot()[0]));
    EXPECT_EQ(waitingStates.states.size(), 0u) << "nothing took the waiting connect yet";

    auto taken = acceptor.accept(); // the filler: the queue has room again
    EXPECT_TRUE(waitingStates.waitReady());
    // Held in a variable so that the accepted end stays open during the checks below.
    auto waitingPeer = acceptor.accept();
    EXPECT_EQ(waiting->remoteHost(), "127.0.0.1");
    // Room in the listen queue must not bring the cancelled transport back: Cancelled remains its
    // only report.
    EXPECT_EQ(cancelledStates.states.size(), 1u);
    waiting->cancel();
    pool.stop();
}

TEST(TCPControlTransport, BytesFlowInOrderInReadsOfAtMostTheAskedLength) {
    LoopbackPair pair;
    EXPECT_EQ(pair.client->remoteHost(), "127.0.0.1");
    EXPECT_EQ(pair.server->remoteHost(), "127.0.0.1");
    EXPECT_EQ(pair.server->endpoint()->host, "127.0.0.1");

    Bytes sent(200000);
    // The value wraps at 256, giving 0, 7, 14 and so on up to 252, then 3. Neighbouring bytes
    // differ, so a lost or doubled byte shifts the pattern and the comparison fails.
    for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 7);
    // Two sends in a row keep their order.
    std::promise<void> bothSent;
    // A plain int is enough as long as both completions run one after the other on the client's
    // queue.
    int completions = 0;
    pair.clientQueue->post([&] {
        auto done = [&](std::optional<TransportError> e) {
            EXPECT_FALSE(e);
            if (++completions == 2) bothSent.set_value();
        };
        // done is local to this block, so each send gets its own copy; what it refers to lives in
        // the test's frame, which waits for bothSent.
        pair.client->send(Bytes(sent.begin(), sent.begin() + 150000), done);
        pair.client->send(Bytes(sent.begin() + 150000, sent.end()), done);
    });

    Bytes received;
    // TCP keeps no message boundaries, so a read may end anywhere, also across the two sends. With
    // at most 65536 bytes a read, 200000 bytes take at least four.
    while (received.size() < sent.size()) {
        auto result = receiveOnce(*pair.server, pair.serverQueue, 65536);
        ASSERT_FALSE(result.error);
        ASSERT_FALSE(result.isComplete);
        ASSERT_TRUE(result.content);
        ASSERT_GE(result.content->size(), 1u);
        ASSERT_LE(result.content->size(), 65536u);
        received.insert(received.end(), result.content->begin(), result.content->end());
    }
    EXPECT_EQ(received, sent);
    ASSERT_EQ(bothSent.get_future().wait_for(30s), std::future_status::ready);

    // The peer finishing: no bytes, the completion flag.
    pair.client->cancel();
    auto end = receiveOnce(*pair.server, pair.serverQueue, 65536);
    EXPECT_TRUE(end.isComplete);
    EXPECT_FALSE(end.content);
    EXPECT_FALSE(end.error);
}

// A reader that asks for its next read from inside each read's completion, as a connection does:
// reads that fill their buffer go on at once, reads that empty the socket wait for it, and no byte
// is lost or reordered across the two, whether the read length is below or above what a waiting
// read holds, and whether bytes come in one burst or in several with pauses between.
TEST(TCPControlTransport, ReadsAskedForFromTheirCompletionsTakeEveryByteInOrder) {
    for (const std::size_t maximum : {std::size_t{1000}, std::size_t{65536}}) {
        SCOPED_TRACE(maximum);
        LoopbackPair pair;
        Bytes sent(300000);
        // The second term moves the pattern on by one every 256 bytes: byte 0 is 0 and byte 256 is
        // 1. Without it every block of 256 would be the same, and two swapped blocks would go
        // unseen.
        for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 13 + i / 256);

        Bytes received;
        std::promise<void> all;
        bool tooLong = false;
        // A std::function and not auto, because the lambda calls itself by name. received and
        // tooLong are touched only by the completions until all is set, which then hands them to
        // the test thread.
        std::function<void()> readNext = [&] {
            pair.server->receive(maximum, [&](std::optional<Bytes> content, bool, std::optional<TransportError> error) {
                // A failed or empty read ends the chain at once, so the comparison at the end
                // reports the missing bytes without a 30 second wait. Each path either sets the
                // promise and stops or asks for one more read, so the promise is set once.
                if (error || !content) return all.set_value();
                tooLong = tooLong || content->size() > maximum;
                received.insert(received.end(), content->begin(), content->end());
                if (received.size() >= sent.size()) return all.set_value();
                readNext();
            });
        };
        pair.serverQueue->post(readNext);

        // A large burst, then smaller pieces, each sent once the one before was handed to the socket.
        const std::size_t burst = 200000;
        ASSERT_FALSE(sendOnce(*pair.client, pair.clientQueue, Bytes(sent.begin(), sent.begin() + burst)));
        // The remaining 100000 bytes go as four pieces of 25000. Waiting for each send in turn
        // gives the reader a chance to empty the socket in between.
        for (std::size_t at = burst; at < sent.size(); at += 25000) {
            const auto end = std::min(sent.size(), at + 25000);
            ASSERT_FALSE(sendOnce(*pair.client, pair.clientQueue,
                                  Bytes(sent.begin() + static_cast<std::ptrdiff_t>(at),
                                        sent.begin() + static_cast<std::ptrdiff_t>(end))));
        }
        ASSERT_EQ(all.get_future().wait_for(30s), std::future_status::ready);
        EXPECT_FALSE(tooLong);
        EXPECT_EQ(received, sent);
    }
}

// A peer that never reads: what waits to be sent stays under the bound, and the transport then
// fails with a reason instead of growing.
TEST(TCPControlTransport, APeerThatStopsReadingEndsTheConnectionOnceTooMuchWaits) {
    ControlTCPParameters parameters;
    // 1 << 20 is 1048576, the number that the expected reason spells out.
    parameters.maxUnsentBytes = 1 << 20;
    LoopbackPair pair(parameters);
    const std::string reason = "The other end stopped reading: more than 1048576 bytes waited to be sent.";
    // More than the loopback socket buffers of both ends hold, in sends of 64 KiB.
    WaitableLog<std::optional<TransportError>> completions;
    // 512 sends of 65536 bytes make 32 MiB, far above the 1 MiB bound.
    const int sends = 512;
    pair.serverQueue->post([&] {
        for (int i = 0; i < sends; ++i) {
            pair.server->send(Bytes(65536, 1), [&](std::optional<TransportError> e) { completions.push(e); });
        }
    });
    // Each send has to complete, also one made after the transport failed; otherwise this count is
    // not reached.
    ASSERT_TRUE(completions.waitForCount(sends));
    // Index 0 is the first alternative of the state, which the next line takes to be Failed:
    // std::get would throw on another one.
    ASSERT_TRUE(pair.serverStates.states.waitUntil([](const auto& s) { return !s.empty() && s.back().index() == 0; }));
    EXPECT_EQ(std::get<ControlTransportState::Failed>(pair.serverStates.states.snapshot().back()).error.description,
              reason);
    auto all = completions.snapshot();
    // One completion with this reason is enough, since sends may have succeeded before the bound
    // was passed.
    EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const auto& e) { return e && e->description == reason; }));
    // The log is in completion order, so its end covers the time after the failure, where no send
    // may count as done.
    EXPECT_TRUE(std::all_of(all.end() - 10, all.end(), [](const auto& e) { return e.has_value(); }));
}

TEST(TCPControlTransport, CancellingTwiceReportsCancelledOnceAndFailsLaterSends) {
    LoopbackPair pair;
    pair.client->cancel();
    pair.client->cancel();
    ASSERT_TRUE(pair.clientStates.states.waitForCount(2));
    // The send passes through the client's queue after both cancels, which leaves a second
    // Cancelled report time to show up before the snapshot.
    auto error = sendOnce(*pair.client, pair.clientQueue, Bytes{1, 2, 3});
    EXPECT_TRUE(error);
    auto states = pair.clientStates.states.snapshot();
    ASSERT_EQ(states.size(), 2u);
    EXPECT_TRUE(std::holds_alternative<ControlTransportState::Cancelled>(states[1]));
    EXPECT_TRUE(pair.clientStates.viability.snapshot().empty());
}

// cancel() may come before start(); whatever is asked afterwards ends with an error on the queue,
// never touching a queue that does not exist yet.
TEST(TCPControlTransport, CancelledBeforeStartEveryLaterCallEndsCleanly) {
    ThreadPool pool(2);
    asio::ip::tcp::acceptor acceptor(pool.context(), {asio::ip::make_address("127.0.0.1"), 0});
    for (bool startAtAll : {true, false}) {
        SCOPED_TRACE(startAtAll ? "started afterwards" : "never started");
        auto queue = pool.makeStrandQueue("client");
        auto transport = TCPControlTransport::connecting(queue, {"127.0.0.1", acceptor.local_endpoint().port()});
        Recorder recorder;
        WaitableLog<std::string> completions;
        // These calls come straight from the test thread, before the transport has been started.
        transport->cancel();
        transport->send(Bytes{1}, [&](std::optional<TransportError> e) { completions.push(e ? "send failed" : "sent"); });
        transport->receive(16, [&](std::optional<Bytes>, bool, std::optional<TransportError> e) {
            completions.push(e ? "receive failed" : "received");
        });
        transport->cancel();
        if (startAtAll) {
            queue->post([&] { recorder.start(*transport, queue); });
            ASSERT_TRUE(recorder.states.waitForCount(1));
            ASSERT_TRUE(completions.waitForCount(2));
            // What was asked before start() is answered after it, in the order it was asked.
            EXPECT_EQ(completions.snapshot(), (std::vector<std::string>{"send failed", "receive failed"}));
            EXPECT_TRUE(std::holds_alternative<ControlTransportState::Cancelled>(recorder.states.snapshot()[0]));
            EXPECT_TRUE(sendOnce(*transport, queue, Bytes{2}).has_value());
            EXPECT_TRUE(receiveOnce(*transport, queue, 16).error.has_value());
            EXPECT_EQ(recorder.states.size(), 1u);
        } else {
            // Without start() neither completion has been called.
            EXPECT_TRUE(completions.snapshot().empty());
        }
        // Posted last, so once it has run, the blocks queued before it have run too, while
        // recorder and completions are still in scope.
        std::promise<void> drained;
        queue->post([&] { drained.set_value(); });
        drained.get_future().wait();
    }
}

TEST(TCPControlTransport, AnOutstandingReceiveEndsWhenTheTransportIsCancelled) {
    LoopbackPair pair;
    std::promise<ReceiveResult> promise;
    // Receiving and cancelling in one block, with a client that sends nothing, makes sure the
    // receive is still outstanding when cancel() comes.
    pair.serverQueue->post([&] {
        pair.server->receive(65536, [&promise](std::optional<Bytes> c, bool done, std::optional<TransportError> e) {
            promise.set_value({std::move(c), done, std::move(e)});
        });
        pair.server->cancel();
    });
    // The future may be taken after the value was set, because the promise's shared state keeps
    // it.
    auto future = promise.get_future();
    ASSERT_EQ(future.wait_for(30s), std::future_status::ready);
    auto result = future.get();
    EXPECT_TRUE(result.error);
    EXPECT_FALSE(result.content);
}

TEST(TCPControlTransport, AHostNameIsResolvedBeforeConnecting) {
    ThreadPool pool(2);
    asio::ip::tcp::acceptor acceptor(pool.context(), {asio::ip::make_address("127.0.0.1"), 0});
    std::promise<void> accepted;
    acceptor.async_accept([&](std::error_code error, asio::ip::tcp::socket) {
        EXPECT_FALSE(error);
        accepted.set_value();
    });
    auto queue = pool.makeStrandQueue("client");
    // The acceptor listens on IPv4 alone, so where localhost also resolves to ::1 the transport
    // still has to end up at 127.0.0.1.
    auto transport = TCPControlTransport::connecting(queue, {"localhost", acceptor.local_endpoint().port()});
    Recorder recorder;
    queue->post([&] { recorder.start(*transport, queue); });
    EXPECT_TRUE(recorder.waitReady());
    EXPECT_EQ(accepted.get_future().wait_for(30s), std::future_status::ready);
    EXPECT_EQ(transport->remoteHost(), "127.0.0.1");
    transport->cancel();
    pool.stop();
}

TEST(TCPControlTransport, TheControlParametersReachTheSocket) {
    asio::io_context context;
    // Opened but not connected, which is enough to set these options and read them back.
    asio::ip::tcp::socket socket(context, asio::ip::tcp::v4());
    ControlTCPParameters{}.apply(socket);
    auto option = [&](int level, int name) {
        // None of the options is expected to be -1, so a value that was not filled in cannot pass.
        int value = -1;
        socklen_t length = sizeof value;
        EXPECT_EQ(getsockopt(socket.native_handle(), level, name, &value, &length), 0);
        return value;
    };
    EXPECT_EQ(option(IPPROTO_TCP, TCP_NODELAY), 1);
    EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
    // Idle time and interval are in seconds: the first probe goes out after 5 quiet seconds, the
    // next ones 2 seconds apart, up to 4. The user timeout is in milliseconds, so 15000 is 15
    // seconds, and on Linux it decides when unanswered probes end the connection.
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPIDLE), 5);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPINTVL), 2);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_KEEPCNT), 4);
    EXPECT_EQ(option(IPPROTO_TCP, TCP_USER_TIMEOUT), 15000);
}
