/*
 * Compares two ways of coding file chunks and clipboard images as JSON: a direct path made for
 * these bulky messages and the general coding layer. The general layer is the reference
 * throughout, so the tests ask for equal bytes when writing and for the same message or the same
 * error text when reading. The direct path may decline a message or a text by returning an empty
 * result, and the message's own encode and decode must then still give the general answer. Some
 * tests therefore call the direct path by itself, to show what it takes and what it leaves.
 */
#include "Ombrel/protocol/BulkMessageCoding.hpp"
#include "Ombrel/protocol/ControlMessage.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace ombrel;
using M = ControlMessage;

namespace {

// Fills a buffer with a repeatable pattern. Since 131 is odd, 256 consecutive indices give 256
// different bytes, and the shifted term makes neighbouring blocks differ: index 0 gives 0, index 1
// gives 131, index 2 gives 6 (262 modulo 256), and index 256 gives 1 instead of 0 again.
Bytes pattern(std::size_t size) {
    Bytes out(size);
    for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::uint8_t>(i * 131 + (i >> 8));
    return out;
}

std::string textOf(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// What the one coding layer reads from a text: the message, or its error's description.
std::string generalReading(std::string_view text) {
    // Encoding the decoded message again turns a successful reading into text, so successes and
    // failures can be compared as plain strings. An exception of another type is not caught and
    // fails the test.
    try {
        return textOf(toBytes(encodeJson(decodeJson<M>(text))));
    } catch (const DecodingError& error) {
        return std::string("error: ") + error.what();
    }
}
// The same form of result as generalReading, but through the message's own decode, which may take
// either path. The shared "error: " prefix makes failures comparable too.
std::string reading(std::string_view text) {
    try {
        return textOf(M::decode(toBytes(text)).encoded());
    } catch (const DecodingError& error) {
        return std::string("error: ") + error.what();
    }
}

} // namespace

// Every length remainder of the Base64, empty and 64 KiB data, the widest numbers, and clipboard
// types that need escaping: the direct text is the general text, byte for byte, and reads back.
TEST(BulkMessageCoding, WritesTheGeneralTextAndReadsItBack) {
    constexpr auto u32 = std::numeric_limits<std::uint32_t>::max();
    constexpr auto u64 = std::numeric_limits<std::uint64_t>::max();
    const std::vector<M> table{
        M::FileChunk{0, 0, {}},
        M::FileChunk{1, 1, pattern(1)},
        M::FileChunk{9, 131072, pattern(2)},
        M::FileChunk{10, 65536, pattern(3)},
        M::FileChunk{u32, u64, pattern(4)},
        M::FileChunk{7, 1ULL << 40, pattern(65536)},
        M::Clipboard{ClipboardContent::Image{pattern(5), "public.png"}},
        M::Clipboard{ClipboardContent::Image{{}, ""}},
        M::Clipboard{ClipboardContent::Image{pattern(1000), "a \"quoted\\type\"\n\t\x01 naïve/日本"}},
    };
    // Each sample is written directly, generally and through encoded, and the three must agree.
    // Both readers are then given the general text and must return the original message.
    for (const M& message : table) {
        const Bytes general = toBytes(encodeJson(message));
        const auto direct = BulkMessageCoding::encode(message);
        // Stops the test here if the direct path declined, because the optional is dereferenced on
        // the next line.
        ASSERT_TRUE(direct);
        EXPECT_EQ(textOf(*direct), textOf(general));
        EXPECT_EQ(message.encoded(), general);
        EXPECT_EQ(M::decode(general), message);
        EXPECT_EQ(decodeJson<M>(general), message);
    }
    // The plainly written types are read directly; others go through the general reader.
    EXPECT_TRUE(BulkMessageCoding::decode(*BulkMessageCoding::encode(table[5])));
    EXPECT_TRUE(BulkMessageCoding::decode(*BulkMessageCoding::encode(table[6])));
    // This is the sample whose type has quotes, a backslash and control characters. Writing it
    // directly works, but reading its escapes is left to the general reader, so the direct decode
    // returns nothing.
    EXPECT_FALSE(BulkMessageCoding::decode(*BulkMessageCoding::encode(table[8])));
    // Other messages are not on this path, clipboard text included.
    EXPECT_FALSE(BulkMessageCoding::encode(M::FileEnd{1}));
    // The text would pass as Base64, yet a text clipboard is still declined: the kind of content
    // decides, not how it looks.
    EXPECT_FALSE(BulkMessageCoding::encode(M::Clipboard{ClipboardContent::Text{"AAAA"}}));
}

TEST(BulkMessageCoding, ATypeThatIsNotUTF8FailsToWriteAsItDoesOnTheGeneralPath) {
    // The byte 0xFF never occurs in UTF-8, so no valid JSON string can hold this type. Taking the
    // direct path must not let it slip through unreported.
    const M message = M::Clipboard{ClipboardContent::Image{pattern(3), "\xff"}};
    EXPECT_THROW(encodeJson(message), EncodingError);
    EXPECT_THROW(message.encoded(), EncodingError);
}

// Texts close to the direct form: each reads exactly as the general reader reads it (the same
// message, or the same error), whichever path takes it.
TEST(BulkMessageCoding, AnyOtherTextReadsAsTheGeneralReaderReadsIt) {
    // Starts from the exact direct form, then varies one thing at a time: spacing, member order,
    // extra members, cut or trailing text, escapes, Base64 padding and number spelling. Limits
    // come in pairs, such as id 4294967295, which fits 32 bits, and 4294967296, which does not. In
    // "AAF=" the last character carries bits beyond the two decoded bytes. The table does not say
    // which texts are valid, just that both readers must agree.
    const std::vector<std::string> texts{
        R"({"fileChunk":{"id":1,"offset":2,"data":"AAEC"}})",
        R"({"fileChunk":{"id":1,"offset":2,"data":""}})",
        R"({"fileChunk":{"id":1, "offset":2,"data":"AAEC"}})",
        R"({"fileChunk":{"offset":2,"id":1,"data":"AAEC"}})",
        R"({"fileChunk":{"id":1,"offset":2,"data":"AAEC","more":1}})",
        R"({"fileChunk":{"id":1,"offset":2,"data":"AAEC"}} )",
        R"({"fileChunk":{"id":1,"offset":2,"data":"AAEC"}}x)",
        R"({"fileChunk":{"id":1,"offset":2,"data":"AAEC"})",
        R"({"fileChunk":{"id":1,"offset":2,"data":"\u0041AEC"}})",
        R"({"fileChunk":{"id":1,"offset":2,"data":"AA\"EC"}})",
        R"({"fileChunk":{"id":1,"offset":2,"data":"AAE"}})",
        R"({"fileChunk":{"id":1,"offset":2,"data":"AAF="}})",
        R"({"fileChunk":{"id":1,"offset":2,"data":"AA=="}})",
        R"({"fileChunk":{"id":1,"offset":2,"data":"A==="}})",
        R"({"fileChunk":{"id":1,"offset":2,"data":"AA-_"}})",
        R"({"fileChunk":{"id":1,"offset":2,"data":"AAEC)",
        R"({"fileChunk":{"id":01,"offset":2,"data":"AAEC"}})",
        R"({"fileChunk":{"id":1.0,"offset":2e3,"data":"AAEC"}})",
        R"({"fileChunk":{"id":-1,"offset":2,"data":"AAEC"}})",
        R"({"fileChunk":{"id":4294967295,"offset":18446744073709551615,"data":"AAEC"}})",
        R"({"fileChunk":{"id":4294967296,"offset":2,"data":"AAEC"}})",
        R"({"fileChunk":{"id":1,"offset":18446744073709551616,"data":"AAEC"}})",
        R"({"fileChunk":{"id":1,"offset":,"data":"AAEC"}})",
        R"({"fileChunk":{"id":1,"offset":2,"data":null}})",
        R"({"fileChunk":{"id":1,"offset":2,"data":"AAEC"},"fileEnd":{"id":1}})",
        R"({"clipboard":{"_0":{"image":{"_0":"AAEC","uti":"public.png"}}}})",
        R"({"clipboard":{"_0":{"image":{"_0":"AAEC","uti":"a\"b"}}}})",
        R"({"clipboard":{"_0":{"image":{"_0":"AAEC","uti":"caf\u00e9"}}}})",
        R"({"clipboard":{"_0":{"image":{"_0":"AAEC","uti":"café"}}}})",
        R"({"clipboard":{"_0":{"image":{"_0":"AAEC","uti":7}}}})",
        R"({"clipboard":{"_0":{"image":{"_0":"AAEC","uti":"public.png"}}}}})",
        R"({"clipboard":{"_0":{"image":{"_0":"AAEC","uti":"public.png)",
        R"({"clipboard":{"_0":{"image":{"_0":"AAE","uti":"public.png"}}}})",
        "{\"clipboard\":{\"_0\":{\"image\":{\"_0\":\"AAEC\",\"uti\":\"a\tb\"}}}}",
    };
    // The text is printed on a mismatch, since the two readings alone may not show which entry
    // failed.
    for (const auto& text : texts) EXPECT_EQ(reading(text), generalReading(text)) << text;
}
