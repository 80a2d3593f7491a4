/*
 * Checks that deriveSessionKeys gives the two ends of a hello exchange matching keys. Exchange
 * holds fixed key pairs and hello bytes for a phone and a Mac and can derive from either side, so
 * most tests build one and compare its client() and server() results. The others pin the output as
 * hex, feed in a static agreement computed beforehand, flip one transcript bit, or pass peer keys
 * that must be refused with CryptoError.
 */
#include "Ombrel/crypto/Crypto.hpp"
#include "Ombrel/crypto/CryptoError.hpp"
#include "Ombrel/crypto/CryptoLabels.hpp"
#include "Ombrel/crypto/KeySchedule.hpp"

#include "support/Hex.hpp"

#include <gtest/gtest.h>

#include <set>

using namespace ombrel;

namespace {

using ombrel::testing::hex;

// Turns bytes into lower-case hex, high half first, so 0x4f becomes "4f" and an empty span gives
// an empty string. The result can be compared with a pinned literal or kept in a std::set.
std::string hexOf(std::span<const std::uint8_t> bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (auto b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// Both ends of one hello exchange, with fixed keys so that results can be pinned.
struct Exchange {
    // The four private keys use different fill bytes, so mixing up the two ends, or a static key
    // with an ephemeral one, changes the derived keys.
    StaticIdentity phone{Bytes(32, 0xa1)};
    StaticIdentity mac{Bytes(32, 0xb2)};
    X25519PrivateKey phoneEphemeral{Bytes(32, 0xc3)};
    X25519PrivateKey macEphemeral{Bytes(32, 0xd4)};
    // The hellos go into the derivation as raw bytes, next to the keys, which are passed as
    // separate arguments. Both ends must supply exactly the same bytes.
    Bytes clientHello = toBytes(R"({"device":{"name":"Phone"},"staticKey":"...","ephemeralKey":"..."})");
    Bytes serverHello = toBytes(R"({"device":{"name":"Mac"},"staticKey":"...","ephemeralKey":"..."})");

    // Own private keys come first, then the peer's public ones, static before ephemeral.
    SessionKeys client() const {
        return deriveSessionKeys(KeyScheduleRole::client, phone, phoneEphemeral, mac.publicKey(),
                                 macEphemeral.publicKey(), clientHello, serverHello);
    }
    // Own and peer keys trade places here, but the hellos stay in client, server order: the
    // transcript has to be the same on both sides.
    SessionKeys server() const {
        return deriveSessionKeys(KeyScheduleRole::server, mac, macEphemeral, phone.publicKey(),
                                 phoneEphemeral.publicKey(), clientHello, serverHello);
    }
};

TEST(KeySchedule, EachEndSendsWithWhatThePeerReceivesWith) {
    const Exchange x;
    const SessionKeys client = x.client();
    const SessionKeys server = x.server();
    EXPECT_EQ(client.controlSend, server.controlReceive);
    EXPECT_EQ(client.controlReceive, server.controlSend);
    EXPECT_EQ(client.mediaSend, server.mediaReceive);
    EXPECT_EQ(client.mediaReceive, server.mediaSend);
    // Four distinct strings show that no key is shared between the two directions or between
    // control and media.
    const std::set<std::string> distinct{hexOf(client.controlSend.data()), hexOf(client.controlReceive.data()),
                                         hexOf(client.mediaSend.data()), hexOf(client.mediaReceive.data())};
    EXPECT_EQ(distinct.size(), 4u);

    // And a frame sealed by one end opens at the other.
    const Bytes confirmation = toBytes(cryptoLabels::kKeyConfirmationPlaintext);
    const Bytes sealed = seal(confirmation, client.controlSend, 0);
    EXPECT_EQ(sealed.size(), 40u);
    EXPECT_EQ(openSealed(sealed, server.controlReceive.data(), 0), confirmation);
}

// Pins the derivation (values computed independently of this code): labels, their order and the
// transcript hash are shared with every peer ever built, so a change here must be deliberate.
TEST(KeySchedule, KnownAnswer) {
    // Pinning the client side is enough, because the test above ties each server key to its client
    // counterpart. Each literal is 64 hex digits, so 32 bytes.
    const SessionKeys client = Exchange().client();
    EXPECT_EQ(hexOf(client.controlSend.data()), "4f05582afc82056de621386fbd3e6c9660d04c4687cbc0c1f378b11ce1bc7acd");
    EXPECT_EQ(hexOf(client.controlReceive.data()), "594284559ce0e0cde7b3cace6c4de09ccc215ad5465495c040fa5f98fecab921");
    EXPECT_EQ(hexOf(client.mediaSend.data()), "d6f8eaec4cfaa769a4fa993048efe4b068a3c683fe161fd864c1127ea701bf03");
    EXPECT_EQ(hexOf(client.mediaReceive.data()), "7666d5afcc3d06d78fc81243f2433a8292ea449f69069b9c3cdf24973dd4f27d");
}

// A client that made the long-term agreement ahead derives the same keys, pinned values included.
TEST(KeySchedule, AgreementMadeAheadGivesTheSameKeys) {
    const Exchange x;
    // This is the static half of the agreement: the phone's private key with the Mac's public one.
    // The span passed below borrows this buffer, so it has to outlive the call.
    const SecretBytes staticSecret = x.phone.privateKey().sharedSecret(x.mac.publicKey());
    const SessionKeys ahead = deriveSessionKeys(
        KeyScheduleRole::client, x.phoneEphemeral, x.macEphemeral.publicKey(),
        std::span<const std::uint8_t, X25519PrivateKey::keySize>(staticSecret.data(), X25519PrivateKey::keySize),
        x.clientHello, x.serverHello);
    EXPECT_EQ(ahead, x.client());
    // The comparison with x.client() would still pass if both overloads drifted together; the
    // pinned value catches that.
    EXPECT_EQ(hexOf(ahead.controlSend.data()), "4f05582afc82056de621386fbd3e6c9660d04c4687cbc0c1f378b11ce1bc7acd");
}

TEST(KeySchedule, OneChangedTranscriptByteChangesEveryKey) {
    const SessionKeys base = Exchange().client();
    for (bool inClientHello : {true, false}) {
        // A fresh Exchange each round keeps the other hello unchanged, so a difference comes from
        // one hello alone.
        Exchange changed;
        Bytes& hello = inClientHello ? changed.clientHello : changed.serverHello;
        // Flips one bit and keeps the length. The client hello is 66 bytes, so byte 33 changes,
        // the 'c' of "staticKey", which becomes 'b'.
        hello[hello.size() / 2] ^= 0x01;
        const SessionKeys client = changed.client();
        const SessionKeys server = changed.server();
        EXPECT_NE(client.controlSend, base.controlSend) << inClientHello;
        EXPECT_NE(client.controlReceive, base.controlReceive) << inClientHello;
        EXPECT_NE(client.mediaSend, base.mediaSend) << inClientHello;
        EXPECT_NE(client.mediaReceive, base.mediaReceive) << inClientHello;
        // Both ends saw the same altered hello, so they still agree with each other, though not
        // with the base keys.
        EXPECT_EQ(client.controlSend, server.controlReceive);
    }
}

TEST(KeySchedule, RefusedPeerKeysAreInvalidKey) {
    const Exchange x;
    // Copied into Bytes so that the table can hold them and cut or lengthen them.
    const Bytes good(x.macEphemeral.publicKey().begin(), x.macEphemeral.publicKey().end());
    const Bytes goodStatic(x.mac.publicKey().begin(), x.mac.publicKey().end());
    // Points of small order: X25519 with them gives all zeros, which OpenSSL refuses.
    const Bytes zero(32, 0);
    // X25519 reads a key as a little-endian number, so the leading 01 makes this the value 1.
    const Bytes one = hex("0100000000000000000000000000000000000000000000000000000000000000");
    struct Case {
        const char* name;
        Bytes peerStatic, peerEphemeral;
    };
    // Each row spoils one of the two peer keys and leaves the other good, so the refusal must come
    // from the spoiled one. The last two rows miss the 32-byte length by one, below and above.
    const Case cases[] = {
        {"all-zero ephemeral key", goodStatic, zero},
        {"all-zero static key", zero, good},
        {"ephemeral key of order one", goodStatic, one},
        {"31-byte ephemeral key", goodStatic, Bytes(good.begin(), good.end() - 1)},
        {"33-byte static key", [&] { Bytes b = goodStatic; b.push_back(1); return b; }(), good},
    };
    for (const auto& c : cases) {
        // Returning normally is a failure too. An exception of another type is not caught here and
        // fails the test through gtest.
        try {
            deriveSessionKeys(KeyScheduleRole::client, x.phone, x.phoneEphemeral, c.peerStatic, c.peerEphemeral,
                              x.clientHello, x.serverHello);
            ADD_FAILURE() << c.name << ": accepted";
        } catch (const CryptoError& e) {
            EXPECT_EQ(e.kind(), CryptoError::Kind::invalidKey) << c.name;
        }
    }
}

} // namespace
