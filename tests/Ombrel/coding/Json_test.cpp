/*
 * Checks JSON and Base64 coding on small made-up types and on texts built to sit at the edges of
 * what is accepted. The types describe themselves through codingFields, codingCase and an
 * EnumNames table; encodeJson and decodeJson work from those descriptions, and errorOf turns a
 * refusal into text that a table of cases can compare. Other tests go below the typed layer, with
 * parseJson, dumpJson and fromJson, to pin down integer ranges, size limits and repeated names.
 * The Base64 tests use fixed texts, round trips and a comparison of the standard coding with the
 * URL coding.
 */
#include "Ombrel/coding/Json.hpp"
#include "Ombrel/protocol/SessionInfo.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

using namespace ombrel;

namespace {

enum class Colour { red, green };

struct Inner {
    std::uint32_t id = 0;
    std::optional<std::string> note;
    bool operator==(const Inner&) const = default;
    static constexpr auto codingFields() {
        return std::make_tuple(field("id", &Inner::id), field("note", &Inner::note));
    }
};

struct Shape;
struct Circle {
    static constexpr std::string_view codingCase = "circle";
    double radius = 0;
    bool operator==(const Circle&) const = default;
    static constexpr auto codingFields() { return std::make_tuple(field("radius", &Circle::radius)); }
};
struct Tag {
    static constexpr std::string_view codingCase = "tag";
    Colour colour{};
    Inner inner;
    Bytes blob;
    bool operator==(const Tag&) const = default;
    static constexpr auto codingFields() {
        // The key comes from the string, not from the member: colour is written as "_0". The order
        // of the tuple is the order of writing.
        return std::make_tuple(field("_0", &Tag::colour), field("inner", &Tag::inner), field("blob", &Tag::blob));
    }
};
struct Empty {
    static constexpr std::string_view codingCase = "empty";
    bool operator==(const Empty&) const = default;
    static constexpr auto codingFields() { return std::make_tuple(); }
};

// Inheriting the constructors lets a test write Shape(Tag{...}), and EXPECT_EQ compares through
// std::variant's own ==, first the alternative and then its value.
struct Shape : std::variant<Circle, Tag, Empty> {
    using variant::variant;
};
} // namespace

// A specialization must stand in a namespace that encloses ombrel, which an unnamed one doesn't,
// so the unnamed namespace is closed for it and opened again after. It also has to come before the
// first use that would instantiate EnumNames for Colour.
template <>
struct ombrel::EnumNames<Colour> {
    static constexpr std::array<std::pair<Colour, std::string_view>, 2> names{
        {{Colour::red, "red"}, {Colour::green, "green"}}};
};

namespace {

std::string errorOf(std::string_view text) {
    try {
        (void)decodeJson<Shape>(text);
    } catch (const DecodingError& e) {
        return e.what();
    }
    // Reached when the text was accepted. None of the messages spelled out in the table of
    // malformed input occurs in these words, so a wrongly accepted text fails its row.
    return "no error";
}

// A whole double is written without a fraction, -2.0 as -2, and bytes become Base64: 1, 2, 3
// regroup into the six-bit values 0, 16, 8, 3, which are AQID.
TEST(JsonCoding, WritesMembersInDeclaredOrderAndLeavesAbsentOptionalsOut) {
    EXPECT_EQ(encodeJson(Shape(Tag{Colour::green, Inner{7, std::nullopt}, Bytes{1, 2, 3}})),
              R"({"tag":{"_0":"green","inner":{"id":7},"blob":"AQID"}})");
    EXPECT_EQ(encodeJson(Shape(Empty{})), R"({"empty":{}})");
    EXPECT_EQ(encodeJson(Shape(Circle{-2.0})), R"({"circle":{"radius":-2}})");
    EXPECT_EQ(encodeJson(Shape(Circle{3.5})), R"({"circle":{"radius":3.5}})");
}

TEST(JsonCoding, ReadsInAnyOrderIgnoresUnknownMembersAndTreatsNullOptionalAsAbsent) {
    // 4294967295 is the largest std::uint32_t, so the id must arrive unclipped. The stray "x"
    // stands beside the case key and must not count as a second case.
    auto s = decodeJson<Shape>(R"({"x":1,"tag":{"blob":"","inner":{"note":null,"id":4294967295},"_0":"red","y":2}})");
    EXPECT_EQ(s, Shape(Tag{Colour::red, Inner{4294967295u, std::nullopt}, {}}));
    EXPECT_EQ(decodeJson<Shape>(R"({"empty":{"whatever":[1]}})"), Shape(Empty{}));
}

TEST(JsonCoding, RejectsMalformedInputWithClearErrors) {
    const std::string caseCount(kInvalidCaseCountMessage);
    // 4294967296 is one past the largest id. "AQI" lacks the padding that AQI= would have, and
    // "A=QI" has it in the wrong place. The byte ff never occurs in UTF-8, so the last row fails
    // as text before its missing members could matter.
    struct Case {
        const char* text;
        std::string expected; // substring of the error
    } cases[] = {
        {R"({})", caseCount},
        {R"({"nope":{}})", caseCount},
        {R"({"circle":{"radius":1},"empty":{}})", caseCount},
        {R"({"empty":null})", "Expected to decode Dictionary"},
        {R"({"circle":{}})", "No value associated with key \"radius\""},
        {R"({"circle":{"radius":"1"}})", "Expected to decode Double"},
        {R"({"tag":{"_0":"Red","inner":{"id":1},"blob":""}})", "invalid raw value"},
        {R"({"tag":{"_0":"red","inner":{"id":4294967296},"blob":""}})", "does not fit"},
        {R"({"tag":{"_0":"red","inner":{"id":-1},"blob":""}})", "does not fit"},
        {R"({"tag":{"_0":"red","inner":{"id":1.5},"blob":""}})", "does not fit"},
        {R"({"tag":{"_0":"red","inner":{"id":"1"},"blob":""}})", "Expected to decode unsigned integer"},
        {R"({"tag":{"_0":"red","inner":{"id":1},"blob":"AQI"}})", "not valid Base64"},
        {R"({"tag":{"_0":"red","inner":{"id":1},"blob":"A=QI"}})", "not valid Base64"},
        {R"({"tag":{"_0":"red","inner":{"id":null},"blob":""}})", "found null"},
        {"{\"circle\":{\"radius\":1}", "not valid JSON"},
        {"[1]", "Expected to decode Dictionary"},
        {"{\"tag\":{\"_0\":\"\xff\"}}", "not valid JSON"},
    };
    for (const auto& c : cases) {
        EXPECT_NE(errorOf(c.text).find(c.expected), std::string::npos) << c.text << " -> " << errorOf(c.text);
    }
    EXPECT_EQ(errorOf("{}"), caseCount);
}

TEST(JsonCoding, KeepsSixtyFourBitIntegersExact) {
    // The largest std::uint64_t has 64 significant bits and a double only 53, so parser and writer
    // must keep integers as integers.
    Json j = toJson(std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(dumpJson(j), "18446744073709551615");
    EXPECT_EQ(fromJson<std::uint64_t>(parseJson("18446744073709551615")), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(fromJson<std::int64_t>(parseJson("-9223372036854775808")), std::numeric_limits<std::int64_t>::min());
    EXPECT_THROW(fromJson<std::int64_t>(parseJson("9223372036854775808")), DecodingError);
}

TEST(JsonCoding, IntegersReadEveryValidSpellingOfAWholeNumber) {
    struct Case {
        const char* text;
        std::optional<std::int64_t> asInt64;   // nothing: refused
        std::optional<std::uint32_t> asUInt32; // nothing: refused
    };
    // What counts is the value, not the spelling: 700e-2 is 7 and passes, 1e-1 is 0.1 and doesn't.
    // The last row is 2^53 + 1, where doubles step by two, so the nearest double is a different
    // whole number and the text is refused instead of altered.
    const Case cases[] = {
        {"7.0", 7, 7u},
        {"1e3", 1000, 1000u},
        {"1E+3", 1000, 1000u},
        {"700e-2", 7, 7u},
        {"-0.0", 0, 0u},
        {"-2.0", -2, std::nullopt},
        {"4294967295.0", 4294967295, 4294967295u},
        {"4294967296.0", 4294967296, std::nullopt},
        {"7.5", std::nullopt, std::nullopt},
        {"1e-1", std::nullopt, std::nullopt},
        {"1e300", std::nullopt, std::nullopt},
        {"9007199254740993.0", std::nullopt, std::nullopt}, // a double would read it as ...992
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Json j = parseJson(c.text);
        if (c.asInt64) {
            EXPECT_EQ(fromJson<std::int64_t>(j), *c.asInt64);
        } else {
            EXPECT_THROW(fromJson<std::int64_t>(j), DecodingError);
        }
        if (c.asUInt32) {
            EXPECT_EQ(fromJson<std::uint32_t>(j), *c.asUInt32);
        } else {
            EXPECT_THROW(fromJson<std::uint32_t>(j), DecodingError);
        }
    }
    // Inside a record, as a peer might write it.
    const auto info = fromJson<SessionInfo>(parseJson(
        R"({"mediaPort":5.5e3,"sessionID":7.0,"displays":[],"permissions":{"screenRecording":true,"accessibility":false},"wakeAddresses":[]})"));
    EXPECT_EQ(info.mediaPort, 5500);
    EXPECT_EQ(info.sessionID, 7u);
}

TEST(JsonCoding, RefusesNonFiniteFloatsAndInvalidUtf8OnWriting) {
    EXPECT_THROW(encodeJson(Shape(Circle{std::numeric_limits<double>::quiet_NaN()})), EncodingError);
    EXPECT_THROW(encodeJson(Shape(Circle{std::numeric_limits<double>::infinity()})), EncodingError);
    EXPECT_THROW(dumpJson(Json(std::string("\xc3"))), EncodingError);
}

TEST(JsonCoding, RefusesDocumentsPastTheLimitsWithAClearError) {
    auto nested = [](std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); };
    // An array of n - 1 copies of `item`: n values when the item is one value.
    auto values = [](std::size_t n, const std::string& item) {
        std::string text = "[";
        for (std::size_t i = 1; i < n; ++i) text += (i == 1 ? "" : ",") + item;
        return text + "]";
    };
    const std::string tooMany = "JSON document holds more than 262144 values.";
    // Containers count as values too: an array exactly at the limit goes one past it when an
    // object is put around it. The 100000 unclosed brackets must report the depth, so that check
    // has to act while the text is being read, before the missing ends are noticed.
    struct Case {
        std::string name;
        std::string text;
        std::optional<std::string> error; // none: accepted
    } cases[] = {
        {"nesting at the limit", nested(jsonLimits::maxDepth), std::nullopt},
        {"nesting past the limit", nested(jsonLimits::maxDepth + 1), "JSON nested too deeply."},
        {"unclosed nesting", std::string(100000, '['), "JSON nested too deeply."},
        {"values at the limit", values(jsonLimits::maxValues, "0"), std::nullopt},
        {"values past the limit", values(jsonLimits::maxValues + 1, "0"), tooMany},
        {"empty objects past the limit", values(jsonLimits::maxValues + 1, "{}"), tooMany},
        {"members past the limit", "{\"a\":" + values(jsonLimits::maxValues, "0") + "}", tooMany},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            parseJson(c.text);
            EXPECT_FALSE(c.error);
        } catch (const DecodingError& e) {
            ASSERT_TRUE(c.error) << e.what();
            EXPECT_EQ(e.what(), *c.error);
            EXPECT_EQ(e.kind(), DecodingError::Kind::dataCorrupted);
        }
    }
}

// Large objects are read in one pass (the speed is in bench/Json_bench.cpp); members keep the
// text's order, and a repeated name keeps its first place and its last value.
TEST(JsonCoding, ReadsLargeObjectsInOrderAndSettlesRepeatedNames) {
    std::string text = "{";
    const int count = 50'000;
    // Names run downwards, "k50000":0 first and "k1":49999 last, so a container that sorted its
    // keys would fail the order check.
    for (int i = 0; i < count; ++i) text += (i ? ",\"k" : "\"k") + std::to_string(count - i) + "\":" + std::to_string(i);
    text += "}";
    Json big = parseJson(text);
    ASSERT_EQ(big.size(), static_cast<std::size_t>(count));
    int i = 0;
    for (auto it = big.begin(); it != big.end(); ++it, ++i) {
        ASSERT_EQ(it.key(), "k" + std::to_string(count - i));
        ASSERT_EQ(it.value(), i);
    }
    EXPECT_EQ(big.at("k1"), count - 1);

    // b keeps the first place with 3 and a the second with 4. The rule holds in nested objects
    // too, even when the later value has another type, as x goes from 1 to [2].
    EXPECT_EQ(dumpJson(parseJson(R"({"b":1,"a":2,"b":3,"c":{"x":1,"x":[2]},"a":4})")), R"({"b":3,"a":4,"c":{"x":[2]}})");
    EXPECT_EQ(fromJson<Circle>(parseJson(R"({"radius":1,"radius":2})")).radius, 2.0);
}

TEST(Base64, RoundTripsAndRejectsNonCanonicalText) {
    for (std::size_t n = 0; n < 10; ++n) {
        Bytes b(n);
        for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 37 + 200);
        EXPECT_EQ(base64::decode(base64::encode(b)), b);
        EXPECT_EQ(base64::decodeURL(base64::encodeURL(b)), b);
    }
    EXPECT_EQ(base64::encode(toBytes("abc")), "YWJj");
    EXPECT_EQ(base64::encode(toBytes("ab")), "YWI=");
    // The bits 11111011 11111111 regroup to 62, 63 and 60, so this text holds both characters in
    // which the two alphabets differ.
    EXPECT_EQ(base64::encodeURL(Bytes{0xfb, 0xff}), "-_8");
    // YWJ= looks well formed, but J is 9, binary 001001, and its last two bits belong to no byte;
    // only zeros there are canonical, as in YWI=.
    for (const char* bad : {"YWI", "YW=j", "YWJj\n", "Y===", "YWJ=", "====", "YW I="}) {
        EXPECT_FALSE(base64::decode(bad)) << bad;
    }
    EXPECT_FALSE(base64::decodeURL("YWI="));
    // A link reader may take the padded form too, but only whole groups of it.
    EXPECT_EQ(base64::decodeURL("-_8=", true), (Bytes{0xfb, 0xff}));
    EXPECT_EQ(base64::decodeURL("-_8", true), (Bytes{0xfb, 0xff}));
    for (const char* bad : {"-_8==", "-_=8", "+/8=", "Y", "Y==="}) EXPECT_FALSE(base64::decodeURL(bad, true)) << bad;
}

// Long texts of the standard alphabet take a block path the short ones above never reach; the
// URL alphabet always runs through the tables, so its text, spelt in the standard alphabet and
// padded, is what the block path must write and read back, at every length around its blocks.
std::string standardSpelling(std::string url) {
    for (char& c : url) c = c == '-' ? '+' : c == '_' ? '/' : c;
    while (url.size() % 4 != 0) url += '=';
    return url;
}

TEST(Base64, LongTextsMatchTheTableCodingAtEveryLength) {
    Bytes bytes(300);
    std::uint32_t state = 12345;
    // The fixed seed gives the same bytes on each run. Bits 23 to 30 of the state are kept, since
    // the low bits of such a generator repeat after short periods.
    for (auto& b : bytes) b = static_cast<std::uint8_t>((state = state * 1103515245u + 12345u) >> 23);
    for (std::size_t n = 0; n <= bytes.size(); ++n) {
        const std::span<const std::uint8_t> data(bytes.data(), n);
        const std::string text = base64::encode(data);
        ASSERT_EQ(text, standardSpelling(base64::encodeURL(data))) << n;
        ASSERT_EQ(base64::decode(text), Bytes(data.begin(), data.end())) << n;
    }
    // Every value the six bits can take, in every place of a block.
    Bytes ramp(192);
    for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::uint8_t>(i * 4 + i / 64);
    EXPECT_EQ(base64::encode(ramp), standardSpelling(base64::encodeURL(ramp)));
}

TEST(Base64, LongTextsRefuseAnyStrayByteWhereverItLies) {
    const std::string valid = base64::encode(Bytes(96, 0x5A)); // 128 characters, no padding
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int c = 0; c < 256; ++c) {
        const bool inAlphabet = alphabet.find(static_cast<char>(c)) != std::string::npos;
        for (std::size_t at : {0u, 1u, 15u, 16u, 31u, 32u, 47u, 100u, 127u}) {
            std::string text = valid;
            text[at] = static_cast<char>(c);
            // Even = in the last place is refused: the valid text repeats Wlpa, and in Wlp= the p
            // is 41, binary 101001, whose last two bits are not zero.
            ASSERT_EQ(base64::decode(text).has_value(), inAlphabet) << "byte " << c << " at " << at;
        }
    }
}

} // namespace
