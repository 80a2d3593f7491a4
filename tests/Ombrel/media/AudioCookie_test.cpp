/*
 * Checks both directions of AudioCookie: audioSpecificConfig digs the AAC configuration out of a
 * cookie, while wrap and eldConfig build one. The reading tests feed it a descriptor tree or a
 * bare configuration and compare the bytes that come back. The refusal tests alter a valid cookie
 * in one spot or spell out a short bad one, and the row's name gives the reason. A refused input
 * gives an empty result, not an exception.
 */
#include "Ombrel/audio/AudioCookie.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace ombrel;

namespace {

const Bytes kStereoELD{0xf8, 0xe6, 0x40, 0x00}; // AAC-ELD, 48 kHz, 2 channels, 512 frames, no SBR

// A cookie as the platform's converter writes one, with four-byte sizes and an SL descriptor.
const Bytes kPlatformCookie{0x03, 0x80, 0x80, 0x80, 0x24, 0x00, 0x00, 0x00, 0x04, 0x80, 0x80, 0x80, 0x16, 0x40,
                            0x15, 0x00, 0x06, 0x00, 0x00, 0x01, 0xf4, 0x00, 0x00, 0x01, 0xf4, 0x00, 0x05, 0x80,
                            0x80, 0x80, 0x04, 0xf8, 0xe6, 0x40, 0x00, 0x06, 0x80, 0x80, 0x80, 0x01, 0x02};

TEST(AudioCookie, ReadsTheDescriptorFormAndABareConfiguration) {
    EXPECT_EQ(AudioCookie::audioSpecificConfig(kPlatformCookie), kStereoELD);
    EXPECT_EQ(AudioCookie::audioSpecificConfig(kStereoELD), kStereoELD);

    const Bytes wrapped = AudioCookie::wrap(kStereoELD, 128000, 1536);
    EXPECT_EQ(wrapped[0], 0x03);
    EXPECT_EQ(AudioCookie::audioSpecificConfig(wrapped), kStereoELD);

    // Short size fields and the optional parts of the stream descriptor are read too.
    const Bytes compact{0x03, 0x1e, 0x00, 0x01, 0xe0, 0x00, 0x02, 0x03, 0x61, 0x62, 0x63, 0x00, 0x03, 0x04, 0x11, 0x40,
                        0x15, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x05, 0x02, 0x12, 0x10};
    EXPECT_EQ(AudioCookie::audioSpecificConfig(compact), (Bytes{0x12, 0x10}));
}

TEST(AudioCookie, RefusesMalformedCookies) {
    // Indexes used below count into kPlatformCookie: 12 is the size byte of the inner descriptor,
    // 13 and 14 are the two bytes after it, and 30 is the size byte of the decoder-specific info.
    auto withByte = [](std::size_t index, std::uint8_t value) {
        Bytes b = kPlatformCookie;
        b[index] = value;
        return b;
    };
    auto truncated = [](std::size_t length) { return Bytes(kPlatformCookie.begin(), kPlatformCookie.begin() + length); };
    Bytes trailing = kPlatformCookie;
    trailing.push_back(0);
    // One byte over the limit. The 0x11 fill keeps the first byte from being the 0x03 tag, so the
    // length is what is tested.
    Bytes oversized(AudioCookie::maxConfigSize + 1, 0x11);

    // With byte 30 set to 5, the decoder-specific info would run from 31 to 36, but its parent's
    // 22 bytes start at 13 and end at 35. The cookie's 41 bytes would still hold it, so a check
    // against the whole buffer alone would let this row through.
    const std::pair<const char*, Bytes> cases[] = {
        {"empty", {}},
        {"one byte", {0x12}},
        {"bare configuration too long", oversized},
        {"tag only", {0x03}},
        {"size runs past the end", truncated(kPlatformCookie.size() - 1)},
        {"size field cut short", truncated(3)},
        {"five-byte size field", {0x03, 0x80, 0x80, 0x80, 0x80, 0x00}},
        {"bytes after the descriptor", trailing},
        {"child runs past its parent", withByte(12, 0x30)},
        {"decoder-specific info runs past its parent", withByte(30, 0x05)},
        {"not MPEG-4 audio", withByte(13, 0x6b)},
        {"not an audio stream", withByte(14, 0x11)},
        {"no decoder config", {0x03, 0x06, 0x00, 0x00, 0x00, 0x06, 0x01, 0x02}},
        {"no decoder-specific info",
         {0x03, 0x12, 0x00, 0x00, 0x00, 0x04, 0x0d, 0x40, 0x15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"empty decoder-specific info",
         {0x03, 0x14, 0x00, 0x00, 0x00, 0x04, 0x0f, 0x40, 0x15, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x05, 0x00}},
        {"URL length past the end", {0x03, 0x04, 0x00, 0x00, 0x40, 0x09}},
    };
    for (const auto& [name, cookie] : cases) {
        EXPECT_FALSE(AudioCookie::audioSpecificConfig(cookie)) << name;
    }
}

TEST(AudioCookie, BuildsELDConfigurationsFromStreamParameters) {
    EXPECT_EQ(AudioCookie::eldConfig(48000, 2, 512), kStereoELD);
    EXPECT_EQ(AudioCookie::eldConfig(44100, 1, 480), (Bytes{0xf8, 0xe8, 0x30, 0x00}));
    // A rate outside the table is written out in 24 bits.
    EXPECT_EQ(AudioCookie::eldConfig(50000, 2, 512), (Bytes{0xf8, 0xfe, 0x01, 0x86, 0xa0, 0x40, 0x00}));
    EXPECT_EQ(AudioCookie::eldConfig(48000, 8, 512), (Bytes{0xf8, 0xe6, 0xe0, 0x00})); // 8 channels: configuration 7

    // The largest rate that fits in 24 bits is 16777215, so 1 << 24 is the first one too big. A
    // count of 7 channels is refused even though 8 channels are written as configuration 7.
    const std::tuple<double, std::int64_t, std::int64_t> refused[] = {
        {0, 2, 512},      {-48000, 2, 512}, {std::nan(""), 2, 512}, {48000.5, 2, 512}, {double(1 << 24), 2, 512},
        {48000, 0, 512},  {48000, 7, 512},  {48000, 9, 512},        {48000, 2, 1024},  {48000, 2, 4096},
        {48000, 2, 0},
    };
    for (const auto& [rate, channels, frames] : refused) {
        EXPECT_FALSE(AudioCookie::eldConfig(rate, channels, frames)) << rate << " " << channels << " " << frames;
    }
}

} // namespace
