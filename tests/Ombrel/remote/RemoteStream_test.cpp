/*
 * Tests the phone's RemoteStream on top of a connection that SetUp has already punched. States,
 * receives and send completions write tags into one log, so comparing the whole log checks their
 * order as well as the absence of further callbacks. The host side is worked directly through its
 * ReliableStream, which lets a test write, finish or abort at a chosen moment. A run between two
 * steps is what carries data and callbacks across.
 */
#include "RemotePairTest.hpp"

#include <gtest/gtest.h>

namespace ombrel {
namespace {

using testing::RemotePairTest;
using namespace std::chrono_literals;

// One receive completion as delivered. At the end of the stream the bytes are nullopt and
// isComplete is set; after a reset the error is set as well.
struct Received {
    std::optional<Bytes> bytes;
    bool isComplete = false;
    std::optional<TransportError> error;
};

// The phone's RemoteStream under test; the host's reliable stream plays the peer by hand.
class RemoteStreamTest : public RemotePairTest {
protected:
    std::vector<std::string> log; // states, receives and send completions in delivery order
    std::vector<Received> received;

    void SetUp() override { connectBoth(); }

    std::shared_ptr<RemoteStream> stream() { return phoneStream(); }
    // Reaches below the host's RemoteStream, which is never started, so nothing but the test reads
    // or closes on that side.
    std::shared_ptr<ReliableStream> peer() { return hostStream()->stream(); }

    void start() {
        stream()->start(
            main,
            [this](ControlTransportState s) {
                if (std::holds_alternative<ControlTransportState::Ready>(s)) log.push_back("ready");
                if (std::holds_alternative<ControlTransportState::Cancelled>(s)) log.push_back("cancelled");
                if (auto* f = std::get_if<ControlTransportState::Failed>(&s)) log.push_back("failed " + f->error.description);
            },
            [this](bool viable) { log.push_back(viable ? "viable" : "not viable"); });
    }
    // The tag is captured by value because the completion runs long after this call returns; it
    // tells apart several receives in the log.
    void receive(std::size_t maximum = 65'536, std::string tag = "received") {
        stream()->receive(maximum, [this, tag](std::optional<Bytes> bytes, bool isComplete, std::optional<TransportError> error) {
            log.push_back(tag);
            received.push_back({std::move(bytes), isComplete, std::move(error)});
        });
    }
    void send(Bytes bytes, std::string tag = "sent") {
        stream()->send(std::move(bytes), [this, tag](std::optional<TransportError> error) {
            log.push_back(error ? tag + " " + error->description : tag);
        });
    }
    // The default of 200 ms leaves room for many trips across the network, which is built with 5
    // ms.
    void run(Duration d = 200ms) { clock.advance(d); }
};

TEST_F(RemoteStreamTest, ReadyComesBeforeTheFirstReceiveOfBufferedBytes) {
    // The bytes arrive before the stream has been started, so they must wait in its buffer and not
    // overtake the ready state.
    peer()->write(Bytes(100, 7));
    run();
    start();
    receive();
    run();
    ASSERT_EQ(log, (std::vector<std::string>{"ready", "received"}));
    EXPECT_EQ(received[0].bytes, Bytes(100, 7));
    EXPECT_FALSE(received[0].isComplete);
    EXPECT_FALSE(received[0].error);
}

TEST_F(RemoteStreamTest, SendsBeforeStartCompleteOnTheCallbackQueueAfterStart) {
    send(Bytes(10, 1));
    run();
    EXPECT_TRUE(log.empty());
    // The bytes have reached the peer although the stream was not started; only the completion is
    // held back until start.
    EXPECT_EQ(peer()->readableCount(), 10u);
    start();
    run();
    EXPECT_EQ(log, (std::vector<std::string>{"ready", "sent"}));
}

TEST_F(RemoteStreamTest, CancelBeforeStartCompletesQueuedSendsAtOnceAndReportsNothing) {
    send(Bytes(10, 1));
    run();
    stream()->cancel();
    // One millisecond is enough because the held completion is released by the cancel itself and
    // needs no network trip. The start and receive that follow must add nothing.
    run(1ms);
    EXPECT_EQ(log, std::vector<std::string>{"sent"});
    start();
    receive();
    run();
    EXPECT_EQ(log, std::vector<std::string>{"sent"});
}

TEST_F(RemoteStreamTest, CancelAfterStartSendsAFinAndReportsCancelled) {
    start();
    receive();
    run();
    stream()->cancel();
    run();
    send(Bytes{1});
    run();
    // The receive that was pending at the cancel is dropped without a callback, while the later
    // send does complete, with the closed error.
    EXPECT_EQ(log, (std::vector<std::string>{"ready", "cancelled", "sent " + describe(ReliableStreamError::closed)}));
    EXPECT_TRUE(peer()->isAtEnd());
    EXPECT_TRUE(received.empty());
}

// An end from the peer is reported through the receive alone: the log shows no cancelled or failed
// state, since the phone may still send.
TEST_F(RemoteStreamTest, PeerFinEndsAPendingReceiveWithoutAState) {
    start();
    peer()->write(Bytes(5, 1));
    run();
    receive();
    run();
    receive();
    peer()->finish();
    run();
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(received[1].bytes, std::nullopt);
    EXPECT_TRUE(received[1].isComplete);
    EXPECT_FALSE(received[1].error);
    EXPECT_EQ(log, (std::vector<std::string>{"ready", "received", "received"}));
}

TEST_F(RemoteStreamTest, PeerFinWithTheLastBytesCompletesWithBoth) {
    start();
    run();
    peer()->write(Bytes(5, 1));
    // Bytes and FIN are both in before the receive is made, so one completion carries the two and
    // no empty receive is needed to learn of the end.
    peer()->finish();
    run();
    receive();
    run();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].bytes, Bytes(5, 1));
    EXPECT_TRUE(received[0].isComplete);
}

TEST_F(RemoteStreamTest, PeerResetFailsTheStateAndThePendingReceive) {
    start();
    receive();
    run();
    peer()->abort();
    run();
    const std::string reset = describe(ReliableStreamError::reset);
    // The state handler hears of the failure before the pending receive completes with the same
    // error.
    EXPECT_EQ(log, (std::vector<std::string>{"ready", "failed " + reset, "received"}));
    ASSERT_EQ(received.size(), 1u);
    EXPECT_TRUE(received[0].isComplete);
    EXPECT_EQ(received[0].error, RemoteStream::transportError(ReliableStreamError::reset));
}

TEST_F(RemoteStreamTest, ASecondReceiveReplacesThePendingOne) {
    start();
    receive(65'536, "first");
    receive(65'536, "second");
    run();
    peer()->write(Bytes{1, 2});
    run();
    // The replaced receive gets no completion, not even an error, so a caller must not wait for
    // it.
    EXPECT_EQ(log, (std::vector<std::string>{"ready", "second"}));
}

TEST_F(RemoteStreamTest, AStreamThatFailedBeforeStartReportsFailed) {
    peer()->abort();
    run();
    start();
    run();
    // The failure takes the place of ready, which is not reported first.
    EXPECT_EQ(log, std::vector<std::string>{"failed " + describe(ReliableStreamError::reset)});
}

} // namespace
} // namespace ombrel
