/*
 * Runs a phone end and a Mac end of the control connection against each other over test
 * transports, with a clock the test moves, and checks the events each end records. Most tests
 * start from Connected, where the handshake is done and each end already holds its ready event; a
 * count of two events there means ready and one final event. A test acts on a connection or its
 * transport, calls run() or moves the clock, and then looks at the events. Frames injected by hand
 * are sealed with the phone's keys, whose send and receive halves cover both directions.
 */
#include "Ombrel/control/ControlConnection.hpp"
#include "Ombrel/crypto/Crypto.hpp"
#include "Ombrel/protocol/Framing.hpp"
#include "support/ControlConnectionHarness.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace ombrel;
using namespace std::chrono_literals;
using Event = ControlConnection::Event;
using Closed = ControlConnection::Closed;

namespace {

const std::string timedOutText = "The Mac didn't respond. Check that Quorin is running on it.";

ControlMessage ping(std::uint32_t id) { return ControlMessage::Ping{id, 1000 + id}; }
ControlMessage pong(std::uint32_t id) { return ControlMessage::Pong{id, 1000 + id}; }

// A connected pair, both ready, with the phone's keys at hand.
struct Connected : ControlConnectionHarness {
    SessionKeys phoneKeys;
    Connected() {
        connectBoth();
        auto ready = readyOf(phoneEvents);
        // A constructor can't use ASSERT, which returns from the function, so a failed handshake
        // is only recorded here and the keys are copied under their own check.
        EXPECT_TRUE(ready && readyOf(macEvents));
        if (ready) phoneKeys = ready->keys;
    }
    // A frame as the phone would send it under the given counter.
    Bytes phoneFrame(const ControlMessage& m, std::uint64_t counter) const {
        // The real phone connection doesn't know of a counter used here, so a test that injects
        // these frames must number them itself, from 1, since 0 went to the confirmation.
        return raw::framed(seal(m.encoded(), phoneKeys.controlSend, counter));
    }
};

} // namespace

TEST(ControlConnection, SealedMessagesFlowBothWaysStartingAtCounterOne) {
    Connected h;
    h.phone->send(ping(1));
    h.mac->send(pong(1));
    h.phone->send(ping(2));
    h.run();

    EXPECT_EQ(ControlConnectionHarness::messagesOf(h.macEvents), (std::vector<ControlMessage>{ping(1), ping(2)}));
    EXPECT_EQ(ControlConnectionHarness::messagesOf(h.phoneEvents), std::vector<ControlMessage>{pong(1)});
    // hello, confirmation (counter 0), then messages from counter 1 on
    const Bytes& first = h.phoneTransport->sent().at(2);
    EXPECT_EQ(ControlMessage::decode(openSealed(raw::payloadOf(first), h.phoneKeys.controlSend.data(), 1)), ping(1));
    const Bytes& macFirst = h.macTransport->sent().at(2);
    // The Mac's message opens with the phone's receive key, which shows that both ends hold
    // matching keys for this direction.
    EXPECT_EQ(ControlMessage::decode(openSealed(raw::payloadOf(macFirst), h.phoneKeys.controlReceive.data(), 1)),
              pong(1));
    EXPECT_EQ(h.macTransport->lastReceiveMaximum(), 65536u);
}

// Both pings are thrown away rather than queued: once ready, the phone has sent nothing but its
// handshake, and its one event is ready itself.
TEST(ControlConnection, MessagesBeforeReadyAreDroppedSilently) {
    ControlConnectionHarness h;
    h.makeMac();
    h.makePhone();
    h.phone->send(ping(1));
    h.startMac();
    h.startPhone();
    h.phone->send(ping(2)); // runs before the transport reports ready
    h.run();
    EXPECT_TRUE(ControlConnectionHarness::messagesOf(h.macEvents).empty());
    EXPECT_EQ(h.phoneTransport->sent().size(), 2u); // hello and confirmation only
    EXPECT_EQ(h.phoneEvents.size(), 1u);
}

// Every way a secure connection ends, with the exact reason the phone's end reports.
TEST(ControlConnection, ClosingReasons) {
    // The texts of both coding errors are taken from the codec, so the table checks only that the
    // connection passes them on behind its own prefix. The ASSERTs below make sure that both calls
    // did throw.
    std::string decodingText;
    try {
        ControlMessage::decode(toBytes("{\"nosuchcase\":{}}"));
    } catch (const DecodingError& e) {
        decodingText = e.what();
    }
    std::string encodingText;
    try {
        ControlMessage message = ControlMessage::LaunchApp{"\xff\xfe"};
        (void)message.encoded();
    } catch (const EncodingError& e) {
        encodingText = e.what();
    }
    ASSERT_FALSE(decodingText.empty());
    ASSERT_FALSE(encodingText.empty());

    struct Case {
        const char* name;
        std::function<void(Connected&)> act;
        std::optional<std::string> reason;
    };
    // A case without a reason must close with none. The oversized frame is only a header, 00 C0 00
    // 01, read as 12582913, one more than 12 * 1024 * 1024: the length alone must cause the
    // refusal, before any payload arrives.
    std::vector<Case> cases{
        {"transport failed", [](Connected& h) { h.phoneTransport->reportFailure("Network is down"); },
         "Network is down"},
        {"transport cancelled", [](Connected& h) { h.phoneTransport->cancel(); }, std::nullopt},
        {"read error", [](Connected& h) { h.phoneTransport->failIncoming("Connection reset by peer"); },
         "Connection reset by peer"},
        {"peer finished sending", [](Connected& h) { h.phoneTransport->finishIncoming(); }, std::nullopt},
        {"send error",
         [](Connected& h) {
             h.phoneTransport->sendError = "Broken pipe";
             h.phone->send(ping(1));
         },
         "Broken pipe"},
        {"message cannot be encoded", [](Connected& h) { h.phone->send(ControlMessage::LaunchApp{"\xff\xfe"}); },
         "Couldn't encrypt a message: " + encodingText},
        {"frame over the limit",
         [](Connected& h) { h.phoneTransport->inject(Bytes{0x00, 0xC0, 0x00, 0x01}); },
         "Protocol error: frameTooLarge(12582913)"},
        {"tampered frame",
         [](Connected& h) {
             Bytes frame = raw::framed(seal(pong(1).encoded(), h.phoneKeys.controlReceive, 1));
             // A flipped bit in the last byte leaves the length header right, so the frame gets
             // through the framing and fails only when it is opened.
             frame.back() ^= 0x01;
             h.phoneTransport->inject(frame);
         },
         "Protocol error: authenticationFailed"},
        {"replayed frame",
         [](Connected& h) {
             Bytes frame = raw::framed(seal(pong(1).encoded(), h.phoneKeys.controlReceive, 1));
             h.phoneTransport->inject(frame);
             // The first copy uses up counter 1; the second, still sealed under 1, is then tried
             // under 2 and can't be authenticated.
             h.phoneTransport->inject(frame);
         },
         "Protocol error: authenticationFailed"},
        {"reordered frames",
         [](Connected& h) {
             // Counter 1 is due, so the frame sealed under 2 already fails and the right one
             // behind it comes too late.
             h.phoneTransport->inject(raw::framed(seal(pong(2).encoded(), h.phoneKeys.controlReceive, 2)));
             h.phoneTransport->inject(raw::framed(seal(pong(1).encoded(), h.phoneKeys.controlReceive, 1)));
         },
         "Protocol error: authenticationFailed"},
        {"sealed frame shorter than a tag", [](Connected& h) { h.phoneTransport->inject(raw::framed(Bytes(3, 1))); },
         "Protocol error: malformedPacket"},
        {"undecodable message",
         [](Connected& h) {
             h.phoneTransport->inject(
                 raw::framed(seal(toBytes("{\"nosuchcase\":{}}"), h.phoneKeys.controlReceive, 1)));
         },
         "Protocol error: " + decodingText},
        {"close()", [](Connected& h) { h.phone->close(); }, std::nullopt},
        {"sendAndClose()", [](Connected& h) { h.phone->sendAndClose(ControlMessage::Leaving{}); }, std::nullopt},
        {"path unusable for 2.0 s",
         [](Connected& h) {
             h.phoneTransport->reportViability(false);
             // Lets the phone notice the loss before the clock moves; otherwise the two seconds
             // could pass before the wait has begun.
             h.run();
             h.clock.advance(2s);
         },
         timedOutText},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Connected h;
        c.act(h);
        h.run();
        EXPECT_EQ(ControlConnectionHarness::finalOf(h.phoneEvents), Event(Closed{c.reason}));
        EXPECT_GE(h.phoneTransport->cancelCount(), 1);
        // The other end learns of it only when the stream ends.
        h.clock.advance(1s);
        // The Mac may have no final event yet, and that is accepted; if there is one, it must be
        // Closed, whatever its reason.
        if (auto final = ControlConnectionHarness::finalOf(h.macEvents)) {
            EXPECT_TRUE(std::holds_alternative<Closed>(*final));
        }
    }
}

TEST(ControlConnection, AClientSurvivesAShortLossOfItsPathAndAServerIgnoresIt) {
    Connected h;
    h.phoneTransport->reportViability(false);
    h.macTransport->reportViability(false);
    h.run();
    h.clock.advance(1900ms);
    h.phoneTransport->reportViability(true);
    h.run();
    // The phone's path is back, so its wait must have been dropped. The Mac's path is never
    // reported usable again, and still its connection must not end.
    h.clock.advance(10s);
    EXPECT_FALSE(ControlConnectionHarness::finalOf(h.phoneEvents));
    EXPECT_FALSE(ControlConnectionHarness::finalOf(h.macEvents));

    h.phoneTransport->reportViability(false);
    h.run();
    // The second loss gets two full seconds of its own: nothing of the earlier 1900 ms is carried
    // over.
    h.clock.advance(1999ms);
    EXPECT_FALSE(ControlConnectionHarness::finalOf(h.phoneEvents));
    h.clock.advance(1ms);
    EXPECT_EQ(ControlConnectionHarness::finalOf(h.phoneEvents), Event(Closed{timedOutText}));
}

TEST(ControlConnection, SendAndCloseEndsWhenTheLastMessageIsHandedOverOrAfterTwoSeconds) {
    {
        SCOPED_TRACE("handed over");
        Connected h;
        h.phone->sendAndClose(ControlMessage::Leaving{});
        h.phone->send(ping(9)); // dropped: the connection is closing
        h.run();
        EXPECT_EQ(ControlConnectionHarness::finalOf(h.phoneEvents), Event(Closed{}));
        EXPECT_EQ(ControlConnectionHarness::messagesOf(h.macEvents),
                  std::vector<ControlMessage>{ControlMessage::Leaving{}});
    }
    {
        SCOPED_TRACE("never handed over");
        Connected h;
        // With sends held, the last message is not reported as handed over, so only the two-second
        // limit can end the connection.
        h.phoneTransport->holdSends(true);
        h.phone->sendAndClose(ControlMessage::Leaving{});
        h.run();
        h.clock.advance(1999ms);
        EXPECT_FALSE(ControlConnectionHarness::finalOf(h.phoneEvents));
        h.clock.advance(1ms);
        EXPECT_EQ(ControlConnectionHarness::finalOf(h.phoneEvents), Event(Closed{}));
        // The late completion must not add a second final event: the two counted below are ready
        // and Closed.
        h.phoneTransport->releaseHeldSends();
        h.clock.advance(5s);
        EXPECT_EQ(h.phoneEvents.size(), 2u);
    }
    {
        SCOPED_TRACE("before ready");
        ControlConnectionHarness h;
        h.makePhone();
        h.startPhone();
        h.phone->sendAndClose(ControlMessage::Leaving{});
        h.run();
        EXPECT_EQ(h.phoneEvents, std::vector<Event>{Closed{}});
        EXPECT_TRUE(h.phoneTransport->sent().empty());
    }
}

TEST(ControlConnection, ExactlyOneFinalEventWhateverComesAfter) {
    Connected h;
    h.phone->close();
    // After the first close() the further calls, the late transport failure and the 30 seconds
    // must all pass without another event or a changed reason.
    h.phone->close();
    h.phone->sendAndClose(ControlMessage::Leaving{});
    h.run();
    h.phoneTransport->reportFailure("late");
    h.clock.advance(30s);
    EXPECT_EQ(h.phoneEvents.size(), 2u);
    EXPECT_EQ(h.phoneEvents.back(), Event(Closed{}));
    // The Mac's end saw the stream end; closing it afterwards adds nothing.
    EXPECT_EQ(ControlConnectionHarness::finalOf(h.macEvents), Event(Closed{}));
    h.mac->close();
    h.run();
    EXPECT_EQ(h.macEvents.size(), 2u);
}

// A transport may report its cancellation from inside cancel(); the reason already chosen stands.
TEST(ControlConnection, AFinalEventSurvivesATransportThatReportsCancellationAtOnce) {
    {
        SCOPED_TRACE("protocol error");
        Connected h;
        // The cancellation is reported while the connection is still busy closing, so the reason
        // must be settled before cancel() is called, or the cancellation could take its place.
        h.phoneTransport->reportsCancelAtOnce = true;
        h.phoneTransport->inject(raw::framed(Bytes(3, 1)));
        h.run();
        EXPECT_EQ(ControlConnectionHarness::finalOf(h.phoneEvents), Event(Closed{"Protocol error: malformedPacket"}));
    }
    {
        SCOPED_TRACE("refusal");
        ControlConnectionHarness h;
        h.decide = [](const HandshakeHello&) { return HandshakeDecision::reject("No."); };
        h.phoneTransport->reportsCancelAtOnce = true;
        h.macTransport->reportsCancelAtOnce = true;
        h.connectBoth();
        EXPECT_EQ(h.phoneEvents, std::vector<Event>{ControlConnection::Rejected{"No."}});
        EXPECT_EQ(h.macEvents, std::vector<Event>{Closed{"No."}});
    }
}

TEST(ControlConnection, ClosedBeforeStartDeliversNothingAndStartAfterwardsDoesNothing) {
    ControlConnectionHarness h;
    h.makePhone();
    h.phone->close();
    h.startPhone();
    h.clock.advance(30s);
    EXPECT_TRUE(h.phoneEvents.empty());
    EXPECT_EQ(h.phoneTransport->startCount(), 0);
}

TEST(ControlConnection, ConfirmationAndFirstMessageInOneReadGiveReadyThenMessage) {
    ControlConnectionHarness h;
    h.makeMac();
    h.makePhone();
    h.phoneTransport->holdSends(true); // the Mac gets the phone's hello only when released
    h.startMac();
    h.startPhone();
    h.run();
    h.phoneTransport->releaseHeldSends(); // the hello
    h.phoneTransport->holdSends(true);    // the confirmation waits
    h.run();
    // The phone becomes ready without waiting for its confirmation to be delivered, which lets a
    // message queue up behind it. The Mac has no event until it can verify that confirmation.
    ASSERT_TRUE(ControlConnectionHarness::readyOf(h.phoneEvents));
    EXPECT_TRUE(h.macEvents.empty());
    std::string big(100000, 'x'); // over the handshake limit: allowed once the confirmation is verified
    h.phone->send(ControlMessage::LaunchApp{big});
    h.run();
    // Confirmation and message now reach the Mac together. It has to lift the handshake limit
    // between the two, or the message of more than 100000 bytes would be refused.
    h.phoneTransport->releaseHeldSends();
    h.run();

    ASSERT_EQ(h.macEvents.size(), 2u);
    EXPECT_TRUE(ControlConnectionHarness::isReady(h.macEvents[0]));
    EXPECT_EQ(h.macEvents[1], Event(ControlConnection::Message{ControlMessage::LaunchApp{big}}));
}

TEST(ControlConnection, AFrameArrivingWithTheEndOfTheStreamIsDeliveredFirst) {
    Connected h;
    h.phoneTransport->inject(raw::framed(seal(pong(5).encoded(), h.phoneKeys.controlReceive, 1)));
    // There is no run() between the frame and the end, so both are waiting when the phone reads.
    h.phoneTransport->finishIncoming();
    h.run();
    ASSERT_EQ(h.phoneEvents.size(), 3u);
    EXPECT_EQ(h.phoneEvents[1], Event(ControlConnection::Message{pong(5)}));
    EXPECT_EQ(h.phoneEvents[2], Event(Closed{}));
}

TEST(ControlConnection, AStreamThatEndsInsideAFrame) {
    {
        SCOPED_TRACE("secure: an orderly end");
        Connected h;
        Bytes frame = h.phoneFrame(ping(1), 1);
        // Ten bytes are the four of the length and six of the sealed payload. On a secure
        // connection the lost rest is not reported: the reason stays empty.
        h.macTransport->inject(Bytes(frame.begin(), frame.begin() + 10));
        h.macTransport->finishIncoming();
        h.run();
        EXPECT_EQ(ControlConnectionHarness::finalOf(h.macEvents), Event(Closed{}));
    }
    {
        SCOPED_TRACE("handshaking: the Mac did not answer");
        ControlConnectionHarness h;
        h.makePhone();
        h.startPhone();
        h.run();
        // The header promises 256 bytes and one follows. During the handshake such an ending gets
        // the text for a Mac that didn't respond.
        h.phoneTransport->inject(Bytes{0x00, 0x00, 0x01, 0x00, '{'});
        h.phoneTransport->finishIncoming();
        h.run();
        EXPECT_EQ(h.phoneEvents, std::vector<Event>{Closed{timedOutText}});
    }
}

// Once secure, a frame must arrive in full within a minute of its first byte; a frame that
// completes starts the count again for the next one.
TEST(ControlConnection, AFrameLeftUnfinishedEndsTheConnectionAfterAMinute) {
    const Event timedOut = Closed{"Protocol error: a frame did not arrive in full within 60 seconds"};
    {
        SCOPED_TRACE("stalled frame");
        Connected h;
        Bytes frame = h.phoneFrame(ping(1), 1);
        h.macTransport->inject(Bytes(frame.begin(), frame.begin() + 10));
        h.run();
        h.clock.advance(30s);
        // These bytes arrive at 30 s and must not restart the count: 29.999 s later the connection
        // still stands, and one more millisecond makes the 60 s.
        h.macTransport->inject(Bytes(frame.begin() + 10, frame.end() - 1)); // more, still not whole
        h.run();
        h.clock.advance(29999ms);
        EXPECT_FALSE(ControlConnectionHarness::finalOf(h.macEvents));
        h.clock.advance(1ms);
        EXPECT_EQ(ControlConnectionHarness::finalOf(h.macEvents), timedOut);
    }
    {
        SCOPED_TRACE("frames that complete, one starting as the other ends");
        Connected h;
        Bytes first = h.phoneFrame(ping(1), 1);
        Bytes second = h.phoneFrame(ping(2), 2);
        h.macTransport->inject(Bytes(first.begin(), first.begin() + 10));
        h.run();
        h.clock.advance(50s);
        Bytes rest(first.begin() + 10, first.end());
        // This read ends the first frame and begins the second at 50 s. After 59 s more the clock
        // stands at 109 s, but the second frame is only 59 s old; a count kept from the first
        // frame would have ended the connection.
        rest.insert(rest.end(), second.begin(), second.begin() + 10);
        h.macTransport->inject(rest);
        h.run();
        h.clock.advance(59s);
        EXPECT_FALSE(ControlConnectionHarness::finalOf(h.macEvents));
        h.macTransport->inject(Bytes(second.begin() + 10, second.end()));
        h.run();
        // With no frame begun there is nothing to time, so five idle minutes are allowed.
        h.clock.advance(5min);
        EXPECT_FALSE(ControlConnectionHarness::finalOf(h.macEvents));
        EXPECT_EQ(ControlConnectionHarness::messagesOf(h.macEvents), (std::vector<ControlMessage>{ping(1), ping(2)}));
    }
}

TEST(ControlConnection, FramesSplitAtEveryByteStillArriveWhole) {
    ControlConnectionHarness h;
    // Set before connectBoth(), so the handshake frames are split as well: the Mac reads one byte
    // at a time, the phone up to seven.
    h.macTransport->readChunkLimit = 1;
    h.phoneTransport->readChunkLimit = 7;
    h.connectBoth();
    h.phone->send(ping(3));
    h.run();
    EXPECT_EQ(ControlConnectionHarness::messagesOf(h.macEvents), std::vector<ControlMessage>{ping(3)});
}

TEST(ControlConnection, LettingGoDeliversNothingAndCancelsTheTransport) {
    {
        SCOPED_TRACE("while handshaking");
        ControlConnectionHarness h;
        h.makePhone();
        h.startPhone();
        h.run();
        // Lets go in the middle of the handshake: in the 30 seconds that follow no timeout may be
        // reported, yet the transport must be cancelled.
        h.phone.reset();
        h.clock.advance(30s);
        EXPECT_TRUE(h.phoneEvents.empty());
        EXPECT_GE(h.phoneTransport->cancelCount(), 1);
    }
    {
        SCOPED_TRACE("closed, then let go before the event arrived");
        Connected h;
        h.phone->close();
        h.phone.reset();
        h.clock.advance(30s);
        // The one event is ready, from the handshake. The close was asked for, but its event was
        // still pending when the connection was let go and must not arrive afterwards.
        EXPECT_EQ(h.phoneEvents.size(), 1u);
    }
    {
        SCOPED_TRACE("secure, with the path unusable");
        Connected h;
        h.phoneTransport->reportViability(false);
        h.run();
        h.phone.reset();
        // The two-second wait and the end of the stream both come due for a connection that has
        // been let go; neither may produce an event.
        h.phoneTransport->finishIncoming();
        h.clock.advance(30s);
        EXPECT_EQ(h.phoneEvents.size(), 1u);
        EXPECT_GE(h.phoneTransport->cancelCount(), 1);
    }
}

TEST(ControlConnection, RemoteHostAndEndpointComeFromTheTransportAndTheMaker) {
    ControlConnectionHarness h;
    // Made directly, without makePhone(), so that an endpoint can be passed. It is never started,
    // so host, endpoint and label must be there from construction.
    auto connection = ControlConnection::make(h.phoneTransport, ControlRole::client(h.macPublicKey()), h.phoneIdentity,
                                              h.phoneDevice, h.clock, NetworkEndpoint{"192.0.2.20", 47470});
    EXPECT_EQ(connection->remoteHost(), "192.0.2.20");
    EXPECT_EQ(connection->endpoint(), (NetworkEndpoint{"192.0.2.20", 47470}));
    EXPECT_EQ(connection->queueLabel(), "Ombrel.ControlConnection");
}
