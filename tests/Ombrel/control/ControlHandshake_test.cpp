/*
 * Runs the control handshake over in-memory transports and a clock the tests move by hand, and
 * checks the exact final event, the frames sent and the keys for each outcome. Some tests join two
 * real connections through the harness; others make one end and inject hand-built frames for its
 * peer, so they can send bytes a real connection would not. The order is the same throughout: make
 * the ends, start them, let the harness run, then read the recorded events. A successful exchange
 * is a hello, a reply and one sealed confirmation from each end, while a refused phone sends its
 * hello and nothing more.
 */
#include "Ombrel/control/ControlConnection.hpp"
#include "Ombrel/crypto/Crypto.hpp"
#include "Ombrel/control/HandshakeHello.hpp"
#include "Ombrel/crypto/KeySchedule.hpp"
#include "Ombrel/control/Pairing.hpp"
#include "support/ControlConnectionHarness.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace ombrel;
using namespace std::chrono_literals;
using Event = ControlConnection::Event;
using Closed = ControlConnection::Closed;
using Rejected = ControlConnection::Rejected;

namespace {

// The bytes are fresh on each call, so a proof can match only where both ends were given this same
// secret.
SecretBytes makeSecret() {
    SecretBytes secret(32);
    fillRandom(secret);
    return secret;
}


std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Plays the phone by hand against the harness's Mac connection.
struct HandPlayedPhone {
    // Held by reference, so the harness has to be declared before the phone and outlive it.
    ControlConnectionHarness& h;
    X25519PrivateKey ephemeral = X25519PrivateKey::generate();
    // Kept exactly as sent, because the session keys are derived from these bytes and a re-encoded
    // hello could differ from them.
    Bytes helloBytes;
    // Usable only after deriveKeys(), which must therefore run before sendConfirmation().
    SessionKeys keys;

    // Runs the harness after injecting, so the Mac has dealt with the hello by the time this
    // returns and the test can go straight on to reply(), deriveKeys() or the recorded events.
    void sendHello(Bytes bytes) {
        helloBytes = std::move(bytes);
        h.macTransport->inject(raw::framed(helloBytes));
        h.run();
    }
    void sendStandardHello() { sendHello(raw::hello(h.phoneDevice, h.phonePublicKey(), raw::publicKey(ephemeral))); }
    // The reply is the first frame the Mac sends. If it sent none, at(0) throws and the test fails
    // there instead of reading past the end.
    HandshakeHello reply() const { return HandshakeHello::decode(raw::payloadOf(h.macTransport->sent().at(0))); }
    void deriveKeys() {
        Bytes replyBytes = raw::payloadOf(h.macTransport->sent().at(0));
        auto r = HandshakeHello::decode(replyBytes);
        // The transcript is the raw bytes of both messages, the hello first and the reply second.
        // Deriving in the client role makes controlSend here equal to the Mac's controlReceive, so
        // the Mac can open what this phone seals.
        keys = deriveSessionKeys(KeyScheduleRole::client, h.phoneIdentity, ephemeral, r.staticKey, r.ephemeralKey,
                                 helloBytes, replyBytes);
    }
    void sendConfirmation(std::span<const std::uint8_t> plaintext) {
        // Counter 0 marks the first sealed message in this direction. The Mac opens the
        // confirmation under that counter and no other, as the case sealed under counter 1 further
        // down shows.
        h.macTransport->inject(raw::framed(seal(plaintext, keys.controlSend, 0)));
        h.run();
    }
};

} // namespace

TEST(ControlHandshake, PairingWithAValidProofReachesReadyOnBothEndsWithMirroredKeys) {
    ControlConnectionHarness h;
    SecretBytes secret = makeSecret();
    h.decide = [&](const HandshakeHello& hello) {
        // The proof is optional, so its presence is tested before it is dereferenced. It depends
        // on the secret and on both static keys, with the phone's key before the Mac's, the same
        // order as in the Pairing::proof call below.
        bool valid = hello.pairingProof &&
                     Pairing::isValidProof(*hello.pairingProof, secret, hello.staticKey, h.macPublicKey());
        return valid ? HandshakeDecision::accept() : HandshakeDecision::reject("wrong proof");
    };
    h.connectBoth(secret);

    auto phoneReady = ControlConnectionHarness::readyOf(h.phoneEvents);
    auto macReady = ControlConnectionHarness::readyOf(h.macEvents);
    // Has to be an ASSERT, since both optionals are dereferenced from here on.
    ASSERT_TRUE(phoneReady && macReady);
    EXPECT_EQ(phoneReady->peer, (PeerInfo{h.macDevice, h.macPublicKey()}));
    EXPECT_EQ(macReady->peer, (PeerInfo{h.phoneDevice, h.phonePublicKey()}));
    // What one end sends with, the other must receive with, for control and media alike.
    EXPECT_EQ(phoneReady->keys.controlSend, macReady->keys.controlReceive);
    EXPECT_EQ(phoneReady->keys.controlReceive, macReady->keys.controlSend);
    EXPECT_EQ(phoneReady->keys.mediaSend, macReady->keys.mediaReceive);
    EXPECT_EQ(phoneReady->keys.mediaReceive, macReady->keys.mediaSend);
    // The mirror checks would also pass if one key served both directions. Both ends would then
    // seal their confirmations under the same key and counter 0, and AES-GCM must not reuse a
    // nonce under one key.
    EXPECT_FALSE(phoneReady->keys.controlSend == phoneReady->keys.controlReceive);

    // The proof travels as the Base64 text of 32 bytes.
    std::string hello = text(raw::payloadOf(h.phoneTransport->sent().at(0)));
    auto proofText = base64::encode(Pairing::proof(secret, h.phonePublicKey(), h.macPublicKey()));
    // 32 bytes are ten groups of 3 with 2 bytes left over, which makes eleven groups of 4
    // characters: 44, the last one being padding.
    EXPECT_EQ(proofText.size(), 44u);
    EXPECT_NE(hello.find("\"pairingProof\":\"" + proofText + "\""), std::string::npos) << hello;
    EXPECT_EQ(hello.find("\"error\""), std::string::npos);
}

// With no secret handed to connectBoth(), the decision rests on the static key alone.
TEST(ControlHandshake, AStoredKeyReconnectsWithoutAProof) {
    ControlConnectionHarness h;
    h.decide = [&](const HandshakeHello& hello) {
        return hello.staticKey == h.phonePublicKey() ? HandshakeDecision::accept() : HandshakeDecision::reject("no");
    };
    h.connectBoth();

    EXPECT_TRUE(ControlConnectionHarness::readyOf(h.phoneEvents));
    EXPECT_TRUE(ControlConnectionHarness::readyOf(h.macEvents));
    std::string hello = text(raw::payloadOf(h.phoneTransport->sent().at(0)));
    // Searching the carried text shows that the field's name is left out of the JSON altogether,
    // which the check of the decoded hello below would not prove by itself.
    EXPECT_EQ(hello.find("pairingProof"), std::string::npos) << hello;
    ASSERT_EQ(h.authorizedHellos.size(), 1u);
    EXPECT_FALSE(h.authorizedHellos[0].pairingProof);
}

// Every refusal: what the host's end reports and what the phone's end reports, with exact texts.
TEST(ControlHandshake, RefusalsEndBothSidesWithTheirTexts) {
    struct Case {
        const char* name;
        // Called on a fresh harness before either end is made, so it can still change the devices,
        // the identities and the decision.
        std::function<void(ControlConnectionHarness&)> setup;
        Event phoneFinal;
        Event macFinal;
        // Tells how far the Mac got. A wrong version is refused before the authorize callback is
        // asked, while a phone that finds the wrong key does so only after the Mac has asked and
        // accepted.
        bool authorizeAsked;
    };
    const std::string version = "This Mac runs a different version of Quorin. Update both apps.";
    const std::string expired =
        "This pairing code has expired. On the Mac, open Pair iPhone\u2026 again and scan the new code.";
    const std::string identity = "This Mac's identity doesn't match the one you paired with. Pair it again.";
    // When the Mac refuses, the phone reports the text as Rejected and the Mac ends with the same
    // text as Closed. In the last case it is the phone that walks away, so the Mac sees a Closed
    // without any text.
    std::vector<Case> cases{
        {"other protocol version", [](ControlConnectionHarness& h) { h.phoneDevice.protocolVersion = 4; },
         Rejected{version}, Closed{version}, false},
        {"authorize rejects",
         [&](ControlConnectionHarness& h) {
             h.decide = [&](const HandshakeHello&) { return HandshakeDecision::reject(expired); };
         },
         Rejected{expired}, Closed{expired}, true},
        {"the Mac's key is not the pinned one",
         [](ControlConnectionHarness& h) { h.macIdentity = StaticIdentity::generate(); }, Rejected{identity},
         Closed{}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControlConnectionHarness h;
        // Must be read before setup runs. In the last case setup replaces the Mac's identity, and
        // the phone has to go on pinning the old key; read afterwards, the pinned key would match
        // and the handshake would succeed.
        Bytes pinned = h.macPublicKey();
        c.setup(h);
        h.makeMac();
        h.makePhone(pinned);
        h.startMac();
        h.startPhone();
        h.run();
        EXPECT_EQ(ControlConnectionHarness::finalOf(h.phoneEvents), c.phoneFinal);
        EXPECT_EQ(ControlConnectionHarness::finalOf(h.macEvents), c.macFinal);
        EXPECT_FALSE(ControlConnectionHarness::readyOf(h.phoneEvents));
        EXPECT_FALSE(ControlConnectionHarness::readyOf(h.macEvents));
        EXPECT_EQ(h.authorizedHellos.size(), c.authorizeAsked ? 1u : 0u);
        // A refused or mismatched phone sends nothing after its hello.
        EXPECT_EQ(h.phoneTransport->sent().size(), 1u);
    }
}

TEST(ControlHandshake, AKeyOfTheWrongLengthIsRefusedEvenWhenTheStaticKeyIsKnown) {
    ControlConnectionHarness h;
    h.makeMac();
    h.startMac();
    HandPlayedPhone phone{h};
    Bytes shortKey = raw::publicKey(phone.ephemeral);
    // With 31 bytes the hello still decodes, so what refuses it is the check of the key length.
    // That path sends a reply carrying an error, unlike a hello that cannot be decoded.
    shortKey.pop_back();
    phone.sendHello(raw::hello(h.phoneDevice, h.phonePublicKey(), shortKey));

    EXPECT_EQ(phone.reply().error, "Invalid handshake.");
    EXPECT_EQ(phone.reply().staticKey, h.macPublicKey());
    EXPECT_EQ(ControlConnectionHarness::finalOf(h.macEvents), Event(Closed{"Invalid handshake."}));
    // The length is checked before the authorize callback is asked, so a stored static key cannot
    // get a malformed hello accepted.
    EXPECT_TRUE(h.authorizedHellos.empty());
}

TEST(ControlHandshake, AReplyWithAnErrorIsARejectionEvenFromThePinnedKey) {
    ControlConnectionHarness h;
    h.makePhone();
    h.startPhone();
    // Lets the phone's hello go out before the reply to it arrives.
    h.run();
    auto ephemeral = X25519PrivateKey::generate();
    // Both keys in this reply are well formed, so the error text alone turns it into a rejection.
    h.phoneTransport->inject(
        raw::framed(raw::hello(h.macDevice, h.macPublicKey(), raw::publicKey(ephemeral), std::nullopt, "Go away.")));
    h.run();
    EXPECT_EQ(ControlConnectionHarness::finalOf(h.phoneEvents), Event(Rejected{"Go away."}));
}

TEST(ControlHandshake, AfterARefusalTheMacIgnoresThePhoneAndEndsOnceTheReplyIsSent) {
    ControlConnectionHarness h;
    h.decide = [](const HandshakeHello&) { return HandshakeDecision::reject("No."); };
    h.makeMac();
    h.startMac();
    // Set before the hello arrives, so that the refusal is written but stays unsent while the test
    // looks at the Mac.
    h.macTransport->holdSends(true);
    HandPlayedPhone phone{h};
    phone.sendStandardHello();
    // This is neither a hello nor a sealed confirmation, so if the Mac read it, the connection
    // would end with some other reason than the refusal.
    h.macTransport->inject(raw::framed(toBytes("more from the phone")));
    h.run();
    EXPECT_TRUE(h.macEvents.empty()) << "the reply has not been handed over yet";
    EXPECT_FALSE(h.macTransport->hasPendingReceive()) << "no further read after a refusal";

    h.macTransport->releaseHeldSends();
    h.run();
    EXPECT_EQ(h.macEvents, std::vector<Event>{Closed{"No."}});
    EXPECT_EQ(h.macTransport->sent().size(), 1u);
}

TEST(ControlHandshake, ARefusalWhoseReplyIsNeverHandedOverStillEndsAfterTheFinalMessageWait) {
    ControlConnectionHarness h;
    h.decide = [](const HandshakeHello&) { return HandshakeDecision::reject("No."); };
    h.makeMac();
    h.startMac();
    h.macTransport->holdSends(true); // the phone stopped reading
    HandPlayedPhone phone{h};
    phone.sendStandardHello();

    // The wait is two seconds from the refusal, as the clock has not moved before this: nothing at
    // 1999 ms, the end at 2000 ms.
    h.clock.advance(1999ms);
    EXPECT_TRUE(h.macEvents.empty());
    h.clock.advance(1ms);
    EXPECT_EQ(h.macEvents, std::vector<Event>{Closed{"No."}});
    EXPECT_GE(h.macTransport->cancelCount(), 1);
    // Goes past the ten-second handshake limit as well, which must not report a second ending.
    h.clock.advance(20s);
    EXPECT_EQ(h.macEvents.size(), 1u);
}

TEST(ControlHandshake, KeyConfirmationsAre44BytesSealedUnderCounterZero) {
    ControlConnectionHarness h;
    h.connectBoth();
    auto phoneReady = ControlConnectionHarness::readyOf(h.phoneEvents);
    ASSERT_TRUE(phoneReady);
    struct Side {
        const InMemoryControlTransport& transport;
        const SessionKey& openKey;
    };
    // Both frames are opened with the phone's keys: its own frame with the send key, the Mac's
    // with the receive key, which mirrors the key the Mac sealed with.
    for (const Side& side : {Side{*h.phoneTransport, phoneReady->keys.controlSend},
                             Side{*h.macTransport, phoneReady->keys.controlReceive}}) {
        // Index 0 is the hello or the reply, so the confirmation is the second frame each end
        // sent.
        const Bytes& frame = side.transport.sent().at(1);
        // 4 bytes of length, 24 of text and 16 of tag. The length counts only what follows it: 24
        // + 16 = 40, or 0x28.
        ASSERT_EQ(frame.size(), 44u);
        EXPECT_EQ(Bytes(frame.begin(), frame.begin() + 4), (Bytes{0, 0, 0, 0x28}));
        Bytes opened = openSealed(raw::payloadOf(frame), side.openKey.data(), 0);
        EXPECT_EQ(opened, Bytes(ControlConnection::keyConfirmationPlaintext.begin(),
                                ControlConnection::keyConfirmationPlaintext.end()));
    }
}

// Each end hashes the bytes that were carried, so a peer's own JSON layout does not matter.
TEST(ControlHandshake, TheTranscriptIsTheExactBytesCarried) {
    ControlConnectionHarness h;
    h.makeMac();
    h.startMac();
    HandPlayedPhone phone{h};
    // Field order, spacing and the unknown field are all the phone's own. A Mac that encoded the
    // hello again before hashing would get other bytes, and so other keys, and could not open the
    // confirmation.
    std::string hello = "{ \"ephemeralKey\" : \"" + base64::encode(raw::publicKey(phone.ephemeral)) +
                        "\",\n  \"staticKey\": \"" + base64::encode(h.phonePublicKey()) +
                        "\", \"unknown\": [1, 2],\n \"device\": {\"protocolVersion\": 5, \"platform\": \"iOS\", "
                        "\"name\": \"Pocket\", \"id\": \"PHONE\"} }";
    phone.sendHello(toBytes(hello));
    phone.deriveKeys();
    phone.sendConfirmation(ControlConnection::keyConfirmationPlaintext);

    auto macReady = ControlConnectionHarness::readyOf(h.macEvents);
    ASSERT_TRUE(macReady);
    EXPECT_EQ(macReady->keys.controlReceive, phone.keys.controlSend);
    EXPECT_EQ(macReady->keys.mediaSend, phone.keys.mediaReceive);
    EXPECT_EQ(macReady->peer.device.id, "PHONE");
}

TEST(ControlHandshake, BadKeyConfirmationsAreProtocolErrors) {
    struct Case {
        const char* name;
        // Takes the keys as an argument because they differ in every run and exist only after
        // deriveKeys().
        std::function<Bytes(const SessionKeys&)> confirmation;
        std::string reason;
    };
    // A confirmation that opens correctly but holds the wrong text gives the same error as one
    // that does not open. Fifteen bytes cannot hold even the 16-byte tag, so that case is
    // malformed whatever the key.
    std::vector<Case> cases{
        {"another 24-byte text", [](const SessionKeys& k) { return seal(toBytes("a different confirmation"), k.controlSend, 0); },
         "Protocol error: authenticationFailed"},
        {"sealed under counter 1",
         [](const SessionKeys& k) { return seal(ControlConnection::keyConfirmationPlaintext, k.controlSend, 1); },
         "Protocol error: authenticationFailed"},
        {"shorter than a tag", [](const SessionKeys&) { return Bytes(15, 0xAB); }, "Protocol error: malformedPacket"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControlConnectionHarness h;
        h.makeMac();
        h.startMac();
        HandPlayedPhone phone{h};
        phone.sendStandardHello();
        phone.deriveKeys();
        // Injected directly, since sendConfirmation() would seal the bytes a second time.
        h.macTransport->inject(raw::framed(c.confirmation(phone.keys)));
        h.run();
        EXPECT_EQ(h.macEvents, std::vector<Event>{Closed{c.reason}});
    }
}

TEST(ControlHandshake, MalformedHellosAndRefusedKeysAreProtocolErrors) {
    // It has the full 32 bytes, so it passes the length check and is refused only by the key
    // agreement, as invalidKey.
    auto zeroKey = Bytes(32, 0);
    std::string decoderText;
    // The expected text comes from the decoder itself, so its wording can change without breaking
    // this test. The assertion below catches a decoder that threw nothing.
    try {
        HandshakeHello::decode(toBytes("{\"device\":1}"));
    } catch (const DecodingError& e) {
        decoderText = e.what();
    }
    ASSERT_FALSE(decoderText.empty());

    {
        SCOPED_TRACE("undecodable client hello: no reply");
        ControlConnectionHarness h;
        h.makeMac();
        h.startMac();
        h.macTransport->inject(raw::framed(toBytes("{\"device\":1}")));
        h.run();
        EXPECT_EQ(h.macEvents, std::vector<Event>{Closed{"Protocol error: " + decoderText}});
        // A hello with a key of the wrong length is answered with an error, but one that cannot be
        // decoded gets no answer at all.
        EXPECT_TRUE(h.macTransport->sent().empty());
    }
    {
        SCOPED_TRACE("undecodable server reply");
        ControlConnectionHarness h;
        h.makePhone();
        h.startPhone();
        h.run();
        h.phoneTransport->inject(raw::framed(toBytes("{\"device\":1}")));
        h.run();
        EXPECT_EQ(h.phoneEvents, std::vector<Event>{Closed{"Protocol error: " + decoderText}});
    }
    {
        SCOPED_TRACE("client ephemeral key of small order");
        ControlConnectionHarness h;
        h.makeMac();
        h.startMac();
        HandPlayedPhone phone{h};
        phone.sendHello(raw::hello(h.phoneDevice, h.phonePublicKey(), zeroKey));
        EXPECT_EQ(h.macEvents, std::vector<Event>{Closed{"Protocol error: invalidKey"}});
    }
    {
        SCOPED_TRACE("server ephemeral key of small order");
        ControlConnectionHarness h;
        h.makePhone();
        h.startPhone();
        h.run();
        h.phoneTransport->inject(raw::framed(raw::hello(h.macDevice, h.macPublicKey(), zeroKey)));
        h.run();
        EXPECT_EQ(h.phoneEvents, std::vector<Event>{Closed{"Protocol error: invalidKey"}});
        EXPECT_EQ(h.phoneTransport->sent().size(), 1u) << "no key confirmation";
    }
    {
        SCOPED_TRACE("a hello frame over the handshake limit");
        ControlConnectionHarness h;
        h.makeMac();
        h.startMac();
        // 0x00011170 is 65,536 + 4,352 + 112 = 70,000. No body follows, so the limit must act on
        // the announced length alone, before anything is gathered for it.
        h.macTransport->inject(Bytes{0x00, 0x01, 0x11, 0x70}); // announces 70,000 bytes
        h.run();
        EXPECT_EQ(h.macEvents, std::vector<Event>{Closed{"Protocol error: frameTooLarge(70000)"}});
    }
}

TEST(ControlHandshake, EndsWhenNotSecureTenSecondsAfterStart) {
    const Event timedOut = Closed{"The Mac didn't respond. Check that Quorin is running on it."};
    struct Case {
        const char* name;
        std::function<void(ControlConnectionHarness&)> setup;
        // Chooses the end whose events are checked. Both ends give the same text when time runs
        // out.
        bool watchPhone;
    };
    std::vector<Case> cases{
        {"a client that never sends a hello",
         [](ControlConnectionHarness& h) {
             h.makeMac();
             h.startMac();
         },
         false},
        {"a Mac that never answers",
         [](ControlConnectionHarness& h) {
             h.makePhone();
             h.startPhone();
         },
         true},
        {"a transport that never becomes ready",
         [](ControlConnectionHarness& h) {
             h.phoneTransport->readyOnStart = false;
             h.makePhone();
             h.startPhone();
         },
         true},
        {"a Mac whose key confirmation never comes",
         [](ControlConnectionHarness& h) {
             int sends = 0;
             // The Mac's first send is the reply and its second the confirmation, which is dropped
             // by returning nothing. The lambda owns a copy of the counter, and mutable lets it
             // count from one call to the next.
             h.macTransport->interceptor = [sends](const Bytes& b) mutable -> std::optional<Bytes> {
                 return ++sends == 2 ? std::nullopt : std::optional(b);
             };
             h.makeMac();
             h.makePhone();
             h.startMac();
             h.startPhone();
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ControlConnectionHarness h;
        c.setup(h);
        auto& events = c.watchPhone ? h.phoneEvents : h.macEvents;
        // The limit counts from the start and setup does not move the clock, so 9,999 ms is the
        // last moment without an event and the next millisecond ends the connection.
        h.clock.advance(9999ms);
        EXPECT_TRUE(events.empty());
        h.clock.advance(1ms);
        EXPECT_EQ(events, std::vector<Event>{timedOut});
    }
}

TEST(ControlHandshake, TheTimerDoesNothingOnceSecure) {
    ControlConnectionHarness h;
    h.connectBoth();
    h.clock.advance(30s);
    // The single event is the ready one; a timer still running would have added a Closed after ten
    // seconds.
    EXPECT_EQ(h.phoneEvents.size(), 1u);
    EXPECT_EQ(h.macEvents.size(), 1u);
}
