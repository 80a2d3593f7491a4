// Rewriting the encoder's start-code output into the samples the phone receives.

#include "Velvane/platform/linux/HEVCBitstream.hpp"

#include <gtest/gtest.h>

using namespace velvane;
using ombrel::Bytes;

namespace {

// A unit of the given type: two header bytes, then the payload.
Bytes unit(int type, Bytes payload) {
    Bytes out;
    out.reserve(payload.size() + 2);
    // An HEVC unit header keeps the type in the six bits below the top bit of its first byte,
    // hence the shift: type 1 becomes 0x02. The 1 in the second byte means layer 0 and the lowest
    // temporal level.
    out.push_back(static_cast<std::uint8_t>(type << 1));
    out.push_back(1);
    for (auto b : payload) out.push_back(b);
    return out;
}

Bytes annexB(const std::vector<Bytes>& units, bool longStartCodes) {
    Bytes out;
    for (const auto& u : units) {
        // A start code may have three or four bytes; the long form only adds a leading zero, which
        // must not end up in the unit before it.
        if (longStartCodes) out.push_back(0);
        out.insert(out.end(), {0, 0, 1});
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

Bytes lengthPrefixed(const std::vector<Bytes>& units) {
    Bytes out;
    for (const auto& u : units) {
        // The length is four bytes, highest first, and counts the two header bytes but not itself:
        // a unit with a five-byte payload is preceded by 0, 0, 0, 7.
        const auto n = static_cast<std::uint32_t>(u.size());
        out.insert(out.end(), {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                               static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
        out.insert(out.end(), u.begin(), u.end());
    }
    return out;
}

TEST(HEVCBitstream, KeyframeLosesParameterSetsAndEncoderSEIButKeepsTheRest) {
    const Bytes vps = unit(HEVCBitstream::vps, {0x0c, 0x01});
    const Bytes sps = unit(HEVCBitstream::sps, {0x01, 0x60});
    const Bytes pps = unit(HEVCBitstream::pps, {0xc1});
    // An SEI message begins with its type and size: type 5 with three bytes here, type 1 with one
    // byte in the next unit. Only type 5, user data, is dropped.
    const Bytes info = unit(HEVCBitstream::prefix_sei, {5, 3, 0xaa, 0xbb, 0xcc, 0x80});
    const Bytes otherSEI = unit(HEVCBitstream::prefix_sei, {1, 1, 0x55, 0x80});
    // The bytes 0, 0, 3, 1 inside the payload are an escape, not a start code. The unit must be
    // neither split there nor unescaped.
    const Bytes idr = unit(HEVCBitstream::idr_w_radl, {0xaf, 0x00, 0x00, 0x03, 0x01});
    for (bool longCodes : {false, true}) {
        auto sample = HEVCBitstream::sample(annexB({vps, sps, pps, info, otherSEI, idr}, longCodes));
        EXPECT_TRUE(sample.isKeyframe);
        EXPECT_EQ(sample.vps, vps);
        EXPECT_EQ(sample.sps, sps);
        EXPECT_EQ(sample.pps, pps);
        EXPECT_EQ(sample.data, lengthPrefixed({otherSEI, idr}));
    }
}

TEST(HEVCBitstream, DeltaFramesAndOddInput) {
    // One sample may hold several units, and both must come through in order.
    const Bytes trail = unit(1, {0xd0, 0x12});
    auto delta = HEVCBitstream::sample(annexB({trail, unit(1, {0x33})}, false));
    EXPECT_FALSE(delta.isKeyframe);
    EXPECT_TRUE(delta.vps.empty());
    EXPECT_EQ(delta.data, lengthPrefixed({trail, unit(1, {0x33})}));

    // Empty input, a start code with nothing behind it and bare zeros give no units.
    EXPECT_TRUE(HEVCBitstream::sample({}).data.empty());
    EXPECT_TRUE(HEVCBitstream::units(Bytes{0, 0, 1}).empty());
    EXPECT_TRUE(HEVCBitstream::units(Bytes{0, 0, 0, 0}).empty());
    // Payload type 5 written behind 0xff extension bytes is another type (260) and stays.
    EXPECT_FALSE(HEVCBitstream::isUserDataSEI(unit(HEVCBitstream::prefix_sei, {0xff, 5, 1, 0})));
    // A unit that ends after its header has no payload type to read, so the answer is no.
    EXPECT_FALSE(HEVCBitstream::isUserDataSEI(unit(HEVCBitstream::prefix_sei, {})));
}

} // namespace
