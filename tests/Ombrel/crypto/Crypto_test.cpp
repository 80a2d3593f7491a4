/*
 * Checks key agreement, hashing, key derivation and AES-GCM against published vectors, then the
 * rules that callers depend on: how a counter becomes a nonce, which error a bad input gives, and
 * what a failed open leaves in the output buffer. The vectors tie down the one-shot seal and
 * openSealed, which then serve as the reference for the reusable Sealer and Opener. The last tests
 * cover static identities, with the agreements they keep, and errors as values that can be
 * compared and hashed.
 */
#include "Ombrel/crypto/Crypto.hpp"
#include "Ombrel/crypto/CryptoError.hpp"
#include "Ombrel/crypto/Opener.hpp"
#include "Ombrel/crypto/Sealer.hpp"
#include "Ombrel/crypto/StaticIdentity.hpp"

#include "support/Hex.hpp"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <unordered_set>
#include <vector>

using namespace ombrel;

namespace {

using ombrel::testing::hex;

// Copies keys, digests and nonces into one type, whatever container they come in, so that they can
// be compared with the result of hex().
template <class Container>
Bytes bytesOf(const Container& c) {
    return Bytes(c.begin(), c.end());
}

// Repeats one byte 32 times, which gives a fixed key that is easy to tell from the others:
// keyFrom(7) is 32 bytes of 0x07.
SessionKey keyFrom(std::uint8_t fill) {
    std::array<std::uint8_t, 32> raw;
    raw.fill(fill);
    return SessionKey(raw);
}

// Turns the expected exception into a value, so a test can name the exact kind. If nothing is
// thrown, the failure is already recorded and the returned kind is only there to satisfy the
// signature; the test fails even where invalidKey was expected. Other exception types pass through
// to the test framework.
CryptoError::Kind kindThrown(const std::function<void()>& f) {
    try {
        f();
    } catch (const CryptoError& e) {
        return e.kind();
    }
    ADD_FAILURE() << "no CryptoError thrown";
    return CryptoError::Kind::invalidKey;
}

// ---- published test vectors ----

TEST(CryptoVectors, X25519FromRfc7748) {
    // Section 5.2: one scalar multiplication.
    X25519PrivateKey scalar(hex("a54f4c828768a77796d343651b334a1868cc800ff7302462a754596d7106aaec"));
    // This scalar is not in clamped form: its first byte 0xa5 becomes 0xa0 once the low three bits
    // are cleared. The result matches only if the clamping is done on the way.
    EXPECT_EQ(bytesOf(scalar.sharedSecret(hex("e6dcad28f1175b21a1e7bb964e9fa36807245db1ba4e327d319666a86bdd3fcc"))),
              hex("c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"));

    // Section 6.1: Alice and Bob.
    StaticIdentity alice(hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a"));
    StaticIdentity bob(hex("5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb"));
    EXPECT_EQ(bytesOf(alice.publicKey()), hex("8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"));
    EXPECT_EQ(bytesOf(bob.publicKey()), hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"));
    const Bytes shared = hex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
    // Each side joins its own private key with the other's public key, and both must reach the
    // same secret.
    EXPECT_EQ(bytesOf(alice.privateKey().sharedSecret(bob.publicKey())), shared);
    EXPECT_EQ(bytesOf(bob.privateKey().sharedSecret(alice.publicKey())), shared);
}

TEST(CryptoVectors, HkdfSha256FromRfc5869) {
    struct Case {
        const char* name;
        Bytes ikm, salt, info;
        // 42 bytes need two 32-byte SHA-256 outputs, the second cut to 10 bytes, so both the
        // chaining and the cut are exercised.
        std::size_t length;
        Bytes okm;
    };
    const Case cases[] = {
        {"basic", Bytes(22, 0x0b), hex("000102030405060708090a0b0c"), hex("f0f1f2f3f4f5f6f7f8f9"), 42,
         hex("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865")},
        {"no salt, no info", Bytes(22, 0x0b), {}, {}, 42,
         hex("8da4e775a563c18f715f802a063c5a31b8a11f5c5ee1879ec3454e5f3c738d2d9d201395faa4b61a96c8")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bytesOf(hkdfSHA256(c.ikm, c.salt, c.info, c.length)), c.okm) << c.name;
    }
}

TEST(CryptoVectors, HmacSha256FromRfc4231) {
    struct Case {
        Bytes key;
        std::string data;
        Bytes mac;
    };
    // SHA-256 works on 64-byte blocks. Keys of 20 and 4 bytes are padded up to a block, while the
    // 131-byte key is longer than one and has to be hashed first.
    const Case cases[] = {
        {Bytes(20, 0x0b), "Hi There", hex("b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7")},
        {toBytes("Jefe"), "what do ya want for nothing?",
         hex("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843")},
        {Bytes(131, 0xaa), "Test Using Larger Than Block-Size Key - Hash Key First",
         hex("60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bytesOf(hmacSHA256(c.key, toBytes(c.data))), c.mac) << c.data;
    }
}

TEST(CryptoVectors, Sha256OfAbc) {
    EXPECT_EQ(bytesOf(sha256(toBytes("abc"))),
              hex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
}

// The GCM submission's test cases 13 and 14 (AES-256, zero key, zero IV) use exactly the nonce of
// counter 0.
TEST(CryptoVectors, Aes256GcmNistVectors) {
    const SessionKey zeroKey = keyFrom(0);
    EXPECT_EQ(seal({}, zeroKey, 0), hex("530f8afbc74536b9a963b4f1c4cb738b"));
    const Bytes sealed = seal(Bytes(16, 0), zeroKey, 0);
    // The first 16 bytes are the ciphertext and the last 16 the tag, so this also fixes the layout
    // that openSealed expects.
    EXPECT_EQ(sealed, hex("cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"));
    EXPECT_EQ(openSealed(sealed, zeroKey.data(), 0), Bytes(16, 0));
}

// ---- nonces, sealing and opening ----

TEST(Nonce, IsFourZeroBytesThenTheBigEndianCounter) {
    EXPECT_EQ(bytesOf(makeNonce(0)), Bytes(12, 0));
    EXPECT_EQ(bytesOf(makeNonce(1)), hex("000000000000000000000001"));
    // Eight different bytes make the order visible: the highest, 01, lands at index 4 and the
    // lowest, 08, at index 11.
    EXPECT_EQ(bytesOf(makeNonce(0x0102030405060708)), hex("000000000102030405060708"));
    // The whole 64-bit range fits, so no counter is cut short and no two counters share a nonce.
    EXPECT_EQ(bytesOf(makeNonce(UINT64_MAX)), hex("00000000ffffffffffffffff"));
}

TEST(Sealing, EmptyPlaintextIsJustTheTag) {
    const SessionKey key = keyFrom(7);
    const Bytes aad = toBytes("header");
    // The additional data is authenticated but not carried, so the result stays at 16 bytes and
    // the opener has to supply the same header again.
    const Bytes sealed = seal({}, key, 42, aad);
    ASSERT_EQ(sealed.size(), 16u);
    EXPECT_TRUE(openSealed(sealed, key.data(), 42, aad).empty());
}

TEST(Sealing, ShortBoxIsMalformedWhateverTheKey) {
    const Bytes fifteen(15, 0);
    const SessionKey key = keyFrom(1);
    EXPECT_EQ(kindThrown([&] { openSealed(fifteen, key.data(), 0); }), CryptoError::Kind::malformedPacket);
    // The key is unusable too, but the size of the box is judged first. Given a box of sufficient
    // size, a 31-byte key yields authenticationFailed instead, as the next test shows.
    EXPECT_EQ(kindThrown([&] { openSealed(fifteen, Bytes(31, 1), 0); }), CryptoError::Kind::malformedPacket);
    EXPECT_EQ(kindThrown([&] { openSealed({}, key.data(), 0); }), CryptoError::Kind::malformedPacket);
    Opener opener(key);
    EXPECT_EQ(kindThrown([&] { opener.open(fifteen, 0); }), CryptoError::Kind::malformedPacket);
}

TEST(Sealing, AnyChangeFailsToOpen) {
    const SessionKey key = keyFrom(0x5a);
    const Bytes plaintext = toBytes("{\"ping\":{}} and some more text to span two AES blocks");
    const Bytes header = hex("01000000aabbccdd0000000000000007");
    const std::uint64_t counter = 7;
    const Bytes sealed = seal(plaintext, key, counter, header);
    ASSERT_EQ(sealed.size(), plaintext.size() + 16);
    // The untouched box must open first; otherwise the cases below could all fail for a reason
    // that has nothing to do with their change.
    ASSERT_EQ(openSealed(sealed, key.data(), counter, header), plaintext);

    // Takes the bytes by value, so each case alters its own copy and the original stays intact for
    // the next.
    auto flipped = [](Bytes b, std::size_t byte, int bit) {
        b[byte] ^= static_cast<std::uint8_t>(1 << bit);
        return b;
    };
    Bytes otherKey(key.data().begin(), key.data().end());
    otherKey[31] ^= 0x80;

    struct Case {
        std::string name;
        // The key is held as plain bytes because a SessionKey is built from an array of exactly
        // 32, which would rule out the 31-byte and 33-byte cases.
        Bytes sealed, key;
        std::uint64_t counter;
        Bytes aad;
    };
    const Bytes k(key.data().begin(), key.data().end());
    // Each case changes one thing. Byte plaintext.size() is the first byte of the tag, as the tag
    // follows the ciphertext. The box with a truncated tag still has more than 16 bytes, so it
    // fails authentication and is not malformed. The two high counter bits guard against a nonce
    // built from only the low 32 bits, under which those counters would pass for 7.
    const std::vector<Case> cases = {
        {"first ciphertext bit", flipped(sealed, 0, 0), k, counter, header},
        {"last ciphertext bit", flipped(sealed, plaintext.size() - 1, 7), k, counter, header},
        {"first tag bit", flipped(sealed, plaintext.size(), 0), k, counter, header},
        {"last tag bit", flipped(sealed, sealed.size() - 1, 7), k, counter, header},
        {"truncated tag", Bytes(sealed.begin(), sealed.end() - 1), k, counter, header},
        {"counter + 1", sealed, k, counter + 1, header},
        {"counter - 1", sealed, k, counter - 1, header},
        {"nonce byte 4 (top bit of the counter)", sealed, k, counter ^ (std::uint64_t(1) << 63), header},
        {"nonce byte 7 (bit 32 of the counter)", sealed, k, counter ^ (std::uint64_t(1) << 32), header},
        {"additional data bit", sealed, k, counter, flipped(header, 15, 0)},
        {"additional data missing", sealed, k, counter, {}},
        {"other key", sealed, otherKey, counter, header},
        {"31-byte key", sealed, Bytes(k.begin(), k.end() - 1), counter, header},
        {"33-byte key", sealed, [&] { Bytes b = k; b.push_back(0); return b; }(), counter, header},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kindThrown([&] { openSealed(c.sealed, c.key, c.counter, c.aad); }),
                  CryptoError::Kind::authenticationFailed)
            << c.name;
    }
}

TEST(Sealing, ReusedSealerAndOpenerMatchTheOneShotFunctions) {
    const SessionKey key = keyFrom(0x33);
    Sealer sealer(key);
    Opener opener(key);
    for (std::uint64_t counter = 0; counter < 50; ++counter) {
        // Lengths run from 0 to 49 * 37 = 1,813 bytes, so they cover the empty text and many that
        // do not end on a 16-byte block.
        Bytes plaintext(counter * 37, static_cast<std::uint8_t>(counter));
        // Every third round has no additional data, so a reused object that held on to the header
        // of the round before would give a different tag.
        const Bytes aad(counter % 3 == 0 ? 0 : 16, 0xee);
        const Bytes sealed = sealer.seal(plaintext, counter, aad);
        ASSERT_EQ(sealed, seal(plaintext, key, counter, aad)) << counter;
        ASSERT_EQ(opener.open(sealed, counter, aad), plaintext) << counter;
    }
    // A failed open leaves the reused opener usable.
    const Bytes good = sealer.seal(toBytes("after a failure"), 99);
    EXPECT_THROW(opener.open(good, 98), CryptoError);
    EXPECT_EQ(opener.open(good, 99), toBytes("after a failure"));
}

TEST(Sealing, InPlaceSealAndOpenAndNoPlaintextOnFailure) {
    const SessionKey key = keyFrom(0x44);
    const Bytes plaintext = toBytes("sealed where it lies, as the media path does it");
    // Sealing adds a 16-byte tag, so the buffer needs that room behind the plaintext from the
    // outset.
    Bytes buffer(Sealer::sealedSize(plaintext.size()));
    std::copy(plaintext.begin(), plaintext.end(), buffer.begin());
    Sealer sealer(key);
    // Input and output start at the same address: the ciphertext replaces the plaintext and the
    // tag fills the rest.
    sealer.seal(std::span(buffer).first(plaintext.size()), 3, {}, buffer);
    EXPECT_EQ(buffer, seal(plaintext, key, 3));

    Opener opener(key);
    Bytes tampered = buffer;
    tampered[2] ^= 1;
    // Filled with 0xff so that the wiping can be seen; a buffer of zeros would pass the check
    // below even if the opener never touched it.
    Bytes out(plaintext.size(), 0xff);
    EXPECT_THROW(opener.open(tampered, 3, {}, out), CryptoError);
    EXPECT_EQ(out, Bytes(plaintext.size(), 0)) << "unauthenticated plaintext must not be left behind";

    // The output is only the front of the box, as long as the plaintext; the tag behind it is not
    // part of the result.
    opener.open(buffer, 3, {}, std::span(buffer).first(plaintext.size()));
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + plaintext.size()), plaintext);
}

// ---- identities and errors ----

TEST(StaticIdentity, GeneratedIdentitiesDifferAndRawBytesRoundTrip) {
    const StaticIdentity a = StaticIdentity::generate();
    const StaticIdentity b = StaticIdentity::generate();
    EXPECT_NE(a, b);
    EXPECT_NE(bytesOf(a.publicKey()), bytesOf(b.publicKey()));
    // An identity can be stored as its raw private bytes alone, since the public key is worked out
    // from them again.
    const StaticIdentity again(bytesOf(a.rawPrivateKey()));
    EXPECT_EQ(again, a);
    EXPECT_EQ(again.publicKey(), a.publicKey());
}

TEST(StaticIdentity, OnlyThirtyTwoBytesMakeAnIdentity) {
    EXPECT_EQ(kindThrown([] { StaticIdentity(Bytes(31, 1)); }), CryptoError::Kind::invalidKey);
    EXPECT_EQ(kindThrown([] { StaticIdentity(Bytes(33, 1)); }), CryptoError::Kind::invalidKey);
    EXPECT_EQ(kindThrown([] { StaticIdentity(Bytes{}); }), CryptoError::Kind::invalidKey);
    EXPECT_NO_THROW(StaticIdentity(Bytes(32, 0))); // clamping makes any 32 bytes a key
}

// Agreements are kept for the peers seen last: whatever was kept or given way, every answer must
// be the agreement itself, and a refused key must throw each time rather than be remembered.
TEST(StaticIdentity, KeptAgreementsAlwaysMatchTheAgreementItself) {
    const StaticIdentity self = StaticIdentity::generate();
    const StaticIdentity copy = self; // shares what the original keeps
    std::vector<StaticIdentity> peers;
    // Three peers more than can be kept, so some agreements have to give way and be computed anew.
    for (std::size_t i = 0; i < StaticIdentity::keptAgreements + 3; ++i) peers.push_back(StaticIdentity::generate());
    std::array<std::uint8_t, StaticIdentity::keySize> out{};
    // In order (the first ones give way), backwards (kept ones first), then in order through the copy.
    for (int round = 0; round < 3; ++round) {
        for (std::size_t n = 0; n < peers.size(); ++n) {
            const std::size_t i = round == 1 ? peers.size() - 1 - n : n;
            (round == 2 ? copy : self).agreement(peers[i].publicKey(), out);
            // The expected value is computed from the peer's side, so a wrong answer kept by self
            // cannot confirm itself.
            EXPECT_EQ(bytesOf(out), bytesOf(peers[i].privateKey().sharedSecret(self.publicKey())))
                << "round " << round << ", peer " << i;
        }
    }
    const Bytes smallOrder(32, 0);
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_EQ(kindThrown([&] { self.agreement(smallOrder, out); }), CryptoError::Kind::invalidKey) << attempt;
    }
    // A key of the wrong length gives the same kind of error as a refused one.
    EXPECT_EQ(kindThrown([&] { self.agreement(Bytes(31, 1), out); }), CryptoError::Kind::invalidKey);
}

TEST(CryptoError, DescriptionIsTheCaseNameAndEqualityIsByCase) {
    // These names reach the user-visible reason of a closed connection: the handshake tests expect
    // texts such as "Protocol error: invalidKey", so renaming a case changes them too.
    EXPECT_STREQ(CryptoError::invalidKey().what(), "invalidKey");
    EXPECT_STREQ(CryptoError::authenticationFailed().what(), "authenticationFailed");
    EXPECT_STREQ(CryptoError::malformedPacket().what(), "malformedPacket");
    EXPECT_EQ(CryptoError::invalidKey(), CryptoError::invalidKey());
    EXPECT_FALSE(CryptoError::invalidKey() == CryptoError::malformedPacket());
    // Two of the three entries are equal, so two remain. This holds only if the hash, like the
    // equality, goes by the case.
    std::unordered_set<CryptoError> set{CryptoError::invalidKey(), CryptoError::invalidKey(),
                                        CryptoError::malformedPacket()};
    EXPECT_EQ(set.size(), 2u);
}

} // namespace
