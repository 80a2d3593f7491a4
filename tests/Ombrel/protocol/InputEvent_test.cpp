/*
 * Tests input events as they travel in JSON and how long text is cut up for sending. Tables fix
 * the wire form of the events and the error kind for bad input, using the same helpers as the
 * control message tests. Other tests decide which events count as releases and compare events for
 * equality. The chunking test measures text in characters as a user sees them, so its samples need
 * several code points or bytes for one character.
 */
#include "WireTable.hpp"

#include "Ombrel/protocol/InputEvent.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace ombrel;
using namespace ombrel::testing;
using Kind = DecodingError::Kind;

namespace {

TEST(InputEvent, WireForms) {
    runWireTable({
        wire(R"({"moveBy":{"dx":3.5,"dy":-2}})", InputEvent(InputEvent::MoveBy{3.5, -2.0})),
        wire(R"({"moveTo":{"x":0.25,"y":1}})", InputEvent(InputEvent::MoveTo{0.25, 1.0})),
        wire(R"({"button":{"_0":"right","down":false}})", InputEvent(InputEvent::Button{MouseButton::right, false})),
        wire(R"({"click":{"_0":"left"}})", InputEvent(InputEvent::Click{MouseButton::left})),
        wire(R"({"scroll":{"dx":0,"dy":-12.75}})", InputEvent(InputEvent::Scroll{0, -12.75})),
        wire(R"({"key":{"code":0,"modifiers":1}})", InputEvent(InputEvent::Key{0, KeyModifiers::command})),
        wire(R"({"key":{"code":65535,"modifiers":1024}})", InputEvent(InputEvent::Key{65535, KeyModifiers(1024)})),
        wire(R"({"text":{"_0":"Grüße\nà tous"}})", InputEvent(InputEvent::Text{"Grüße\nà tous"})),
        wire(R"({"text":{"_0":""}})", InputEvent(InputEvent::Text{""})),
        wire(R"({"keyChange":{"code":56,"down":true}})", InputEvent(InputEvent::KeyChange{56, true})),
        wire(R"({"edit":{"deleteBackward":2,"insert":""}})", InputEvent(InputEvent::Edit{2, ""})),
        wire(R"({"edit":{"deleteBackward":-5,"insert":"a b"}})", InputEvent(InputEvent::Edit{-5, "a b"})),
        wire(R"({"mediaKey":{"_0":"playPause"}})", InputEvent(InputEvent::MediaKey{MacMediaKey::playPause})),
        // Unknown members, outside and inside, are ignored; spellings of equal numbers read alike.
        wire(R"({"moveBy":{"dx":1,"dy":2},"extra":{}})", InputEvent(InputEvent::MoveBy{1, 2}), WritesBack::no),
        wire(R"({ "moveBy" : { "dy" : 2.0, "z" : [], "dx" : 1e0 } })", InputEvent(InputEvent::MoveBy{1, 2}),
             WritesBack::no),
        wire(R"({"text":{"_0":"\u00e9\ud83d\ude00"}})", InputEvent(InputEvent::Text{"é😀"}), WritesBack::no),
    });
}

TEST(InputEvent, ReadingFailures) {
    // Null gives different kinds depending on its place: for a case's whole object it is a
    // typeMismatch, for a required field inside it is valueNotFound. Key codes fail when negative,
    // fractional or above 65535, and 9223372036854775808 is one more than a signed 64-bit integer
    // can hold.
    runFailureTable<InputEvent>({
        {R"({"moveBy":{"dx":1,"dy":2},"click":{"_0":"left"}})", Kind::typeMismatch, kWrongCaseCount},
        {R"({})", Kind::typeMismatch, kWrongCaseCount},
        {R"({"tap":{}})", Kind::typeMismatch, kWrongCaseCount},
        {R"({"moveBy":{"dx":1}})", Kind::keyNotFound},
        {R"({"moveBy":null})", Kind::typeMismatch},
        {R"({"moveBy":{"dx":"1","dy":2}})", Kind::typeMismatch},
        {R"({"click":{"_0":"middle"}})", Kind::dataCorrupted},
        {R"({"button":{"_0":"left","down":null}})", Kind::valueNotFound},
        {R"({"button":{"_0":"left","down":1}})", Kind::typeMismatch},
        {R"({"key":{"code":70000,"modifiers":0}})", Kind::dataCorrupted},
        {R"({"key":{"code":-1,"modifiers":0}})", Kind::dataCorrupted},
        {R"({"key":{"code":1.5,"modifiers":0}})", Kind::dataCorrupted},
        {R"({"edit":{"deleteBackward":9223372036854775808,"insert":""}})", Kind::dataCorrupted},
        {R"({"mediaKey":{"_0":"VolumeUp"}})", Kind::dataCorrupted},
        {R"([{"click":{"_0":"left"}}])", Kind::typeMismatch},
    });
}

TEST(InputEvent, NonFiniteNumbersRefuseToEncode) {
    // Covers NaN and both infinities, in either the first or the second field, since JSON can
    // express none of them.
    for (const InputEvent& event : {InputEvent(InputEvent::MoveBy{std::numeric_limits<double>::quiet_NaN(), 0}),
                                    InputEvent(InputEvent::Scroll{0, std::numeric_limits<double>::infinity()}),
                                    InputEvent(InputEvent::MoveTo{-std::numeric_limits<double>::infinity(), 0})}) {
        EXPECT_THROW((void)encodeJson(event), EncodingError);
    }
}

TEST(InputEvent, OnlyButtonsAndKeysComingUpAreReleases) {
    struct Row {
        InputEvent event;
        bool release;
    };
    // The down flag decides for buttons and key changes, and both of its values are listed. A
    // click or a key event has no such flag and is not a release.
    const std::vector<Row> rows{
        {InputEvent::Button{MouseButton::right, false}, true},
        {InputEvent::Button{MouseButton::right, true}, false},
        {InputEvent::KeyChange{56, false}, true},
        {InputEvent::KeyChange{56, true}, false},
        {InputEvent::Click{MouseButton::left}, false},
        {InputEvent::Key{0, KeyModifiers::command}, false},
        {InputEvent::Text{""}, false},
        {InputEvent::Edit{-1, ""}, false},
    };
    // Prints the event as JSON on failure, because the rows have no names.
    for (const auto& row : rows) EXPECT_EQ(row.event.isRelease(), row.release) << encodeJson(row.event);
}

std::string repeat(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

// The texts of the chunks, after checking every chunk is a text event.
std::vector<std::string> chunkTexts(std::string_view text) {
    // The text is split by textChunks, then joined again and compared with the input, so lost,
    // repeated or reordered pieces are caught for every row that uses this helper.
    std::vector<std::string> texts;
    for (const auto& event : InputEvent::textChunks(text)) {
        const auto* piece = std::get_if<InputEvent::Text>(&event);
        if (!piece) {
            // Records the failure and goes on, so the remaining chunks are still examined; the
            // join check below will then usually fail as well.
            ADD_FAILURE() << "not a text event: " << encodeJson(event);
            continue;
        }
        texts.push_back(piece->text);
    }
    std::string joined;
    for (const auto& t : texts) joined += t;
    EXPECT_EQ(joined, text) << "the chunks must join back into the text";
    return texts;
}

TEST(InputEvent, TextChunksCountCharactersNotBytes) {
    // In UTF-8 a flag takes 8 bytes, the family 18 and the accented letter 3, yet each counts as
    // one character.
    const std::string flag = "\U0001F1EB\U0001F1F7";                       // two regional indicators
    const std::string family = "\U0001F468\u200D\U0001F469\u200D\U0001F467"; // a ZWJ sequence
    const std::string accented = "e\u0301";                                  // e and a combining acute
    struct Row {
        const char* what;
        std::string text;
        std::vector<std::string> chunks;
    };
    // A chunk holds up to 2000 characters. 2000 flags are 4000 code points and 16000 bytes but
    // still one chunk. With 1999 letters before it, CR LF is the 2000th character, so both of its
    // bytes stay in the first chunk and "b" starts the second. The family sequence is kept whole
    // at the cut in the same way. The last row has 5000 characters, which split into 2000, 2000
    // and 1000.
    const std::vector<Row> rows{
        {"empty", "", {}},
        {"short", "hello", {"hello"}},
        {"exactly one chunk", repeat("a", 2000), {repeat("a", 2000)}},
        {"one character over", repeat("a", 2001), {repeat("a", 2000), "a"}},
        {"2000 flags", repeat(flag, 2000), {repeat(flag, 2000)}},
        {"2001 flags", repeat(flag, 2001), {repeat(flag, 2000), flag}},
        {"combining marks", repeat(accented, 2001), {repeat(accented, 2000), accented}},
        {"CR LF is one character", repeat("a", 1999) + "\r\nb", {repeat("a", 1999) + "\r\n", "b"}},
        {"ZWJ sequence at the cut", repeat("a", 1999) + family + "b", {repeat("a", 1999) + family, "b"}},
        {"three chunks", repeat("xy", 2500), {repeat("xy", 1000), repeat("xy", 1000), repeat("xy", 500)}},
    };
    for (const auto& row : rows) {
        // Names the row in failures, including those reported from inside chunkTexts.
        SCOPED_TRACE(row.what);
        EXPECT_EQ(chunkTexts(row.text), row.chunks);
    }
}

TEST(InputEvent, EqualityComparesCaseAndValues) {
    EXPECT_EQ(InputEvent(InputEvent::MoveBy{1, 2}), InputEvent(InputEvent::MoveBy{1, 2}));
    // Both events hold 1 and 2, so only their case tells them apart.
    EXPECT_NE(InputEvent(InputEvent::MoveBy{1, 2}), InputEvent(InputEvent::Scroll{1, 2}));
    EXPECT_NE(InputEvent(InputEvent::Key{0, KeyModifiers::command}), InputEvent(InputEvent::Key{0, KeyModifiers::shift}));
}

} // namespace
