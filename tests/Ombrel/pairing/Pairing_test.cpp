/*
 * Checks the proof that ties a shared secret to the two public keys, and the generator of such
 * secrets. The proof is compared with a fixed value first, then used as the good case from which
 * the near misses are made.
 */
#include "Ombrel/control/Pairing.hpp"

#include "support/Hex.hpp"

#include <gtest/gtest.h>

using namespace ombrel;

namespace {

using ombrel::testing::hex;

// The two keys have different fill bytes, so swapping them changes the message and therefore the
// proof.
struct ProofInputs {
    Bytes secret = [] {
        Bytes b;
        for (int i = 1; i <= 32; ++i) b.push_back(static_cast<std::uint8_t>(i));
        return b;
    }();
    Bytes phoneKey = Bytes(32, 0xaa);
    Bytes macKey = Bytes(32, 0xbb);
};

TEST(PairingProof, IsHmacOfThePhoneKeyThenTheMacKey) {
    const ProofInputs in;
    // Computed independently: HMAC-SHA256(secret, phone key || Mac key), nothing else in the message.
    EXPECT_EQ(Pairing::proof(in.secret, in.phoneKey, in.macKey),
              hex("1bf065204098e307e27f7c58df687d6412844d4927c4d41503a22d7355691f31"));
}

TEST(PairingProof, OnlyTheExactProofVerifies) {
    const ProofInputs in;
    const Bytes proof = Pairing::proof(in.secret, in.phoneKey, in.macKey);
    ASSERT_EQ(proof.size(), 32u);
    EXPECT_TRUE(Pairing::isValidProof(proof, in.secret, in.phoneKey, in.macKey));

    Bytes otherSecret = in.secret;
    otherSecret[0] ^= 1;
    Bytes flipped = proof;
    // Changes the top bit of the last byte, so a comparison that stops early or skips the end
    // would be caught.
    flipped[31] ^= 0x80;
    Bytes longer = proof;
    // The first 32 bytes still match, so the length has to be compared as well.
    longer.push_back(0);
    struct Case {
        const char* name;
        Bytes proof;
    };
    const Case cases[] = {
        {"keys in the other order", Pairing::proof(in.secret, in.macKey, in.phoneKey)},
        {"another secret", Pairing::proof(otherSecret, in.phoneKey, in.macKey)},
        {"31-byte prefix", Bytes(proof.begin(), proof.end() - 1)},
        {"33 bytes", longer},
        {"empty", {}},
        {"one bit flipped", flipped},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(Pairing::isValidProof(c.proof, in.secret, in.phoneKey, in.macKey)) << c.name;
    }
    // Fails closed, never throws, even for inputs no pairing would use.
    EXPECT_FALSE(Pairing::isValidProof(proof, {}, in.phoneKey, in.macKey));
    // Empty keys give an empty message, whose HMAC is different from the proof made over both
    // keys.
    EXPECT_FALSE(Pairing::isValidProof(proof, in.secret, {}, {}));
}

// Two random 256-bit values practically never coincide, so equal results mean the generator
// repeats itself.
TEST(PairingSecret, IsThirtyTwoFreshRandomBytes) {
    const SecretBytes a = Pairing::makeSecret();
    const SecretBytes b = Pairing::makeSecret();
    EXPECT_EQ(a.size(), 32u);
    EXPECT_EQ(b.size(), 32u);
    EXPECT_NE(a, b);
}

} // namespace
