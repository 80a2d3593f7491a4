/*
 * Tests the length-prefixed framing of a byte stream: a frame is a four-byte big-endian length
 * followed by the payload. The decoder gathers pushed bytes in a buffer and gives out a payload
 * once it is complete, so the tests check both the frames returned and the bytes still buffered.
 * Further tests cover the size limit, which is enforced from the header alone, and what stays
 * behind after an error. The last test cuts one random stream in many ways and feeds it through
 * both the copying and the in-place interface.
 */
#include "Ombrel/protocol/FrameDecoder.hpp"
#include "Ombrel/protocol/Framing.hpp"
#include "Ombrel/protocol/FramingError.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace ombrel;

namespace {

// Takes ints so that numbers and character literals mix freely in one list; each is cut to its low
// eight bits.
Bytes bytesOf(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Copies what the decoder still holds without consuming it, so it can be compared by value.
Bytes buffered(const FrameDecoder& decoder) {
    return Bytes(decoder.buffer().begin(), decoder.buffer().end());
}

TEST(Framing, FramesCarryABigEndianLength) {
    EXPECT_EQ(Framing::frame(Bytes{}), bytesOf({0, 0, 0, 0}));
    EXPECT_EQ(Framing::frame(toBytes("abc")), bytesOf({0, 0, 0, 3, 'a', 'b', 'c'}));
    // 0x010203 is 66051 bytes. The three low bytes of this length all differ, so a wrong byte
    // order would show in the header.
    Bytes big(0x010203, 7);
    Bytes framed = Framing::frame(big);
    ASSERT_EQ(framed.size(), big.size() + 4);
    EXPECT_EQ(Bytes(framed.begin(), framed.begin() + 4), bytesOf({0, 1, 2, 3}));
}

TEST(Framing, RefusesToFrameWhatNoDecoderAccepts) {
    // The limit counts the payload without its four header bytes, and a payload of exactly that
    // size is accepted.
    EXPECT_EQ(Framing::frame(Bytes(Framing::maxFrameSize)).size(), Framing::maxFrameSize + 4);
    try {
        (void)Framing::frame(Bytes(Framing::maxFrameSize + 1));
        FAIL() << "framed";
    } catch (const FramingError& e) {
        // The size reported is that of the refused payload: the limit of 12582912 plus one.
        EXPECT_EQ(e, FramingError::frameTooLarge(12582913));
        EXPECT_STREQ(e.what(), "frameTooLarge(12582913)");
    }
}

TEST(FrameDecoder, WaitsForWholeFrames) {
    FrameDecoder decoder;
    EXPECT_EQ(decoder.next(), std::nullopt);
    for (int header = 1; header <= 3; ++header) {
        FrameDecoder partial;
        // One to three zero bytes are not yet a length. They must not be taken for an empty frame,
        // and they stay buffered.
        partial.push(Bytes(header, 0));
        EXPECT_EQ(partial.next(), std::nullopt) << header;
        EXPECT_EQ(buffered(partial).size(), std::size_t(header));
    }

    decoder.push(bytesOf({0, 0, 0, 0}));
    // An empty payload is a real frame and differs from std::nullopt, which means that more bytes
    // are needed.
    EXPECT_EQ(decoder.next(), Bytes{});
    EXPECT_TRUE(decoder.buffer().empty());
    EXPECT_EQ(decoder.next(), std::nullopt);
}

TEST(FrameDecoder, ReturnsAFrameInPiecesOnlyOnceComplete) {
    FrameDecoder decoder;
    decoder.push(bytesOf({0, 0}));
    EXPECT_EQ(decoder.next(), std::nullopt);
    // The first cut falls inside the header and the second inside the payload. The length becomes
    // 5 here, but only two payload bytes have arrived.
    decoder.push(bytesOf({0, 5, 'h', 'e'}));
    EXPECT_EQ(decoder.next(), std::nullopt);
    EXPECT_EQ(buffered(decoder), bytesOf({0, 0, 0, 5, 'h', 'e'})) << "a truncated frame keeps its bytes";
    decoder.push(toBytes("llo"));
    EXPECT_EQ(decoder.next(), toBytes("hello"));
    EXPECT_EQ(decoder.next(), std::nullopt);
}

TEST(FrameDecoder, SplitsFramesThatArriveTogether) {
    FrameDecoder decoder;
    decoder.push(concat({Framing::frame(toBytes("one")), Framing::frame(Bytes{}), Framing::frame(toBytes("three")),
                         bytesOf({0, 0, 0, 9, 'p'})}));
    EXPECT_EQ(decoder.next(), toBytes("one"));
    EXPECT_EQ(decoder.next(), Bytes{});
    EXPECT_EQ(decoder.next(), toBytes("three"));
    EXPECT_EQ(decoder.next(), std::nullopt);
    EXPECT_EQ(buffered(decoder), bytesOf({0, 0, 0, 9, 'p'}));

    FrameDecoder appending;
    // append returns the frames completed so far and keeps the single zero byte. The next call
    // adds 0, 0, 1 and 'c', which completes a header with length 1 and its payload.
    EXPECT_EQ(appending.append(concat({Framing::frame(toBytes("a")), Framing::frame(toBytes("b")), bytesOf({0})})),
              (std::vector<Bytes>{toBytes("a"), toBytes("b")}));
    EXPECT_EQ(appending.append(bytesOf({0, 0, 1, 'c'})), std::vector<Bytes>{toBytes("c")});
}

TEST(FrameDecoder, RefusesAnOversizedLengthBeforeItsPayload) {
    FrameDecoder decoder(Framing::maxHandshakeFrameSize);
    // The header 0, 1, 0, 0 is 65536, the handshake limit itself.
    decoder.push(concat({bytesOf({0, 1, 0, 0}), Bytes(65536, 1)}));
    EXPECT_EQ(decoder.next(), Bytes(65536, 1)) << "a length equal to the limit is accepted";

    decoder.push(bytesOf({0, 1, 0, 1}));
    // The refused header is not consumed, so asking again must fail in the same way with the same
    // bytes buffered. No payload was ever pushed, which shows that the header alone is enough.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            (void)decoder.next();
            FAIL() << "accepted";
        } catch (const FramingError& e) {
            EXPECT_EQ(e.length(), 65537);
            EXPECT_STREQ(e.what(), "frameTooLarge(65537)");
        }
        EXPECT_EQ(buffered(decoder), bytesOf({0, 1, 0, 1})) << "nothing is consumed";
    }
    // Even appending nothing throws, because the refused header is still at the front.
    EXPECT_THROW((void)decoder.append(Bytes{}), FramingError);

    FrameDecoder full;
    try {
        (void)full.append(bytesOf({0xFF, 0xFF, 0xFF, 0xFF}));
        FAIL() << "accepted";
    } catch (const FramingError& e) {
        // The largest possible length must be read as unsigned; as a signed 32-bit number it would
        // be -1 and pass below the limit.
        EXPECT_EQ(e.length(), 4294967295);
    }
}

TEST(FrameDecoder, ARaisedLimitAppliesToTheNextHeaderExamined) {
    FrameDecoder decoder(Framing::maxHandshakeFrameSize);
    // The second header is 0x000186A0, or 100000, which is above the handshake limit of 65536. It
    // is already buffered when the limit changes.
    decoder.push(concat({Framing::frame(toBytes("confirm")), bytesOf({0, 1, 0x86, 0xA0})}));
    EXPECT_EQ(decoder.next(), toBytes("confirm"));
    // Has to come before the next call to next, which would otherwise refuse the header that is
    // waiting.
    decoder.setMaxFrameSize(Framing::maxFrameSize);
    EXPECT_EQ(decoder.next(), std::nullopt);
    decoder.push(Bytes(100000, 2));
    EXPECT_EQ(decoder.next(), Bytes(100000, 2));
}

TEST(FrameDecoder, AppendThatFailsLosesTheFramesItTookOut) {
    FrameDecoder decoder(10);
    EXPECT_THROW((void)decoder.append(concat({Framing::frame(toBytes("ok")), bytesOf({0, 0, 0, 11})})), FramingError);
    // The frame "ok" was taken from the buffer before the second header failed, and the exception
    // replaced the result that would have carried it. Just the refused header remains.
    EXPECT_EQ(buffered(decoder), bytesOf({0, 0, 0, 11}));
}

// Any cutting of a stream yields the same frames, and what is left is the trailing partial frame.
TEST(FrameDecoder, AnyCuttingOfTheStreamGivesTheSameFrames) {
    std::mt19937 random(20240611);
    std::vector<Bytes> frames;
    Bytes stream;
    for (int i = 0; i < 300; ++i) {
        // Every tenth frame may reach 70000 bytes and so span several pieces, while the others
        // have at most 300 bytes, so many can share one piece.
        std::size_t size = std::uniform_int_distribution<std::size_t>(0, i % 10 == 0 ? 70000 : 300)(random);
        Bytes payload(size);
        for (auto& b : payload) b = static_cast<std::uint8_t>(random());
        Bytes framed = Framing::frame(payload);
        stream.insert(stream.end(), framed.begin(), framed.end());
        frames.push_back(std::move(payload));
    }
    // Announces 50 bytes but supplies three, so it never becomes a frame and must be left over.
    const Bytes tail = bytesOf({0, 0, 0, 50, 1, 2, 3});
    stream.insert(stream.end(), tail.begin(), tail.end());

    // Cuts the stream into random pieces of at most `maxPiece` bytes, each given to `take`.
    auto cutAndFeed = [&](std::size_t maxPiece, auto take) {
        SCOPED_TRACE(maxPiece);
        FrameDecoder decoder;
        std::vector<Bytes> received;
        for (std::size_t at = 0; at < stream.size();) {
            // A piece has at least one byte, so the loop always advances, and it is capped at what
            // is left of the stream.
            const std::size_t piece =
                std::min(stream.size() - at, std::uniform_int_distribution<std::size_t>(1, maxPiece)(random));
            take(decoder, std::span<const std::uint8_t>(stream).subspan(at, piece), received);
            at += piece;
        }
        // Compared inside EXPECT_TRUE so that a failure prints two counts instead of the whole
        // contents.
        EXPECT_TRUE(received == frames) << received.size() << " frames of " << frames.size();
        EXPECT_EQ(buffered(decoder), tail);
    };

    for (std::size_t maxPiece : {std::size_t(1), std::size_t(7), std::size_t(4096), std::size_t(65536)}) {
        cutAndFeed(maxPiece, [](FrameDecoder& decoder, std::span<const std::uint8_t> piece, std::vector<Bytes>& received) {
            auto got = decoder.append(piece);
            received.insert(received.end(), std::make_move_iterator(got.begin()), std::make_move_iterator(got.end()));
        });
    }

    // The connection's way: each read's buffer handed over, each payload seen in place and then
    // overwritten (as opening in place does), the buffer let go of after each read's frames.
    for (std::size_t maxPiece : {std::size_t(1), std::size_t(4096), std::size_t(65536), std::size_t(300000)}) {
        cutAndFeed(maxPiece, [](FrameDecoder& decoder, std::span<const std::uint8_t> piece, std::vector<Bytes>& received) {
            decoder.push(Bytes(piece.begin(), piece.end()));
            while (auto payload = decoder.nextInPlace()) {
                // Copied before the overwrite below, because the payload is a view into the
                // decoder's own buffer.
                received.emplace_back(payload->begin(), payload->end());
                // Damages the consumed bytes on purpose. If the decoder still needed them, later
                // frames or the leftover would come out wrong.
                std::fill(payload->begin(), payload->end(), std::uint8_t{0xEE});
            }
            // Called after the loop, when no payload view from this read is in use any more.
            decoder.releaseConsumed();
        });
    }
}

} // namespace
