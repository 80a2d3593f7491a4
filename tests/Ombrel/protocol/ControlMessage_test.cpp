/*
 * Pins down the JSON form of control messages, where an object has one member named after the case
 * and holding its payload. One list of samples covers the whole variant for round trips, while
 * tables give the exact texts, the tolerated variations and the error kind expected for bad input.
 * The tables are run by the shared helpers from WireTable.hpp. The remaining tests look at the
 * error's path, at values that JSON cannot express, at equality and at access through the standard
 * variant functions.
 */
#include "WireTable.hpp"

#include "Ombrel/protocol/ControlMessage.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <set>

using namespace ombrel;
using namespace ombrel::testing;
using Kind = DecodingError::Kind;
using M = ControlMessage;

namespace {

// Two displays that differ in every field, so a swapped or misplaced one shows up in comparisons.
const DisplayInfo kMain{69733382, "Built-in Retina Display", 1512, 982, true};
const DisplayInfo kSide{2, "DELL U2720Q", 3840, 2160, false};

// One message of every case, with payloads that exercise their full widths.
std::vector<ControlMessage> oneOfEveryCase() {
    // A new case needs a sample here, or the count at the end of the round-trip test fails.
    // Several numbers are chosen to break narrower types: 5'000'000'000 and 4294967296 do not fit
    // in 32 bits, and the Pong holds the largest 32-bit and 64-bit values.
    return {
        M::Ping{7, 42},
        M::Pong{std::numeric_limits<std::uint32_t>::max(), std::numeric_limits<std::uint64_t>::max()},
        M::SessionReady{{47470, 0xDEADBEEF, kMain, {kMain, kSide}, {true, false}, {"a4:83:e7:01:02:03", "Wi-Fi"}}},
        M::Permissions{{false, true}},
        M::VideoError{"The display to stream wasn't found."},
        M::Displays{{kSide, kMain}},
        M::DisplayChanged{kSide},
        M::AudioFormat{{48000, 2, 480, Bytes{0xF8, 0xE8, 0x50, 0x00}}},
        M::AudioError{"Allow Screen Recording for Quorin on your Mac to hear its sound."},
        M::FileAccepted{3},
        M::FileProgress{3, 5'000'000'000ULL},
        M::FileDone{3, "Report 2.pdf"},
        M::FileFailed{4, "There isn't enough free space on the Mac."},
        M::Apps{{{{"com.example.notes", "Notes", Bytes{0x89, 'P', 'N', 'G'}}, {"org.example.term", "Terminal", {}}},
                 2,
                 true}},
        M::StartVideo{{1920, 60, 8'000'000}},
        M::StopVideo{},
        M::RequestKeyframe{},
        M::Input{InputEvent::Edit{3, "naïve"}},
        M::SelectDisplay{4294967295u},
        M::Preferences{{true, DisconnectAction::lock, true}},
        M::StartAudio{},
        M::StopAudio{},
        M::Command{MacCommand::sleep},
        M::Leaving{},
        M::FileOffer{{9, "holiday.heic", 4294967296ULL}},
        M::FileChunk{9, 131072, Bytes{0, 1, 2, 0xFF, 0xFE}},
        M::FileEnd{9},
        M::FileCancel{9},
        M::ListApps{},
        M::LaunchApp{"com.example.notes"},
        M::Clipboard{ClipboardContent::Image{Bytes{0xFF, 0xD8, 0xFF}, "public.jpeg"}},
    };
}

TEST(ControlMessage, EveryCaseRoundTrips) {
    // Collects variant indices rather than counting messages, so two samples of one case cannot
    // hide a case that has none.
    std::set<std::size_t> cases;
    for (const auto& message : oneOfEveryCase()) {
        cases.insert(message.index());
        Bytes bytes = message.encoded();
        // Adds the encoded text to the output of a failure, and also covers an exception thrown by
        // decode.
        SCOPED_TRACE(toString(bytes));
        EXPECT_EQ(ControlMessage::decode(bytes), message);
    }
    // The size of the variant is known at compile time, so this check follows the type when cases
    // are added.
    EXPECT_EQ(cases.size(), std::variant_size_v<ControlMessage::variant>) << "a case has no sample";
}

TEST(ControlMessage, WireForms) {
    // Each row pairs a JSON text with its message. WritesBack::no marks texts that are read but
    // are not what the encoder would write, because they hold extra members or another member
    // order. Optional values that are empty have no member in the text at all: the preferences row
    // ends after two members, and the session row does not mention its missing display. In the
    // chunk row, "AAEC" stands for the bytes 0, 1, 2 and "/w==" for the single byte 255.
    runWireTable({
        wire(R"({"pong":{"id":7,"sentAt":42}})", M(M::Pong{7, 42})),
        wire(R"({"ping":{"id":7,"sentAt":42}})", M(M::Ping{7, 42})),
        wire(R"({"pong":{"id":1,"sentAt":18446744073709551615}})", M(M::Pong{1, 18446744073709551615ULL})),
        wire(R"({"stopVideo":{}})", M(M::StopVideo{})),
        wire(R"({"listApps":{}})", M(M::ListApps{})),
        wire(R"({"audioError":{"_0":"Allow Screen Recording for Quorin on your Mac to hear its sound."}})",
             M(M::AudioError{"Allow Screen Recording for Quorin on your Mac to hear its sound."})),
        wire(R"({"videoError":{"_0":""}})", M(M::VideoError{""})),
        wire(R"({"input":{"_0":{"click":{"_0":"left"}}}})", M(M::Input{InputEvent::Click{MouseButton::left}})),
        wire(R"({"input":{"_0":{"moveBy":{"dx":3.5,"dy":-2}}}})", M(M::Input{InputEvent::MoveBy{3.5, -2}})),
        wire(R"({"displays":{"_0":[]}})", M(M::Displays{})),
        wire(R"({"fileChunk":{"id":3,"offset":131072,"data":"AAEC/w=="}})", M(M::FileChunk{3, 131072, {0, 1, 2, 255}})),
        wire(R"({"fileChunk":{"id":3,"offset":0,"data":""}})", M(M::FileChunk{3, 0, {}})),
        wire(R"({"selectDisplay":{"id":4294967295}})", M(M::SelectDisplay{4294967295u})),
        wire(R"({"command":{"_0":"lockScreen"}})", M(M::Command{MacCommand::lockScreen})),
        wire(R"({"launchApp":{"bundleID":"com.example.notes"}})", M(M::LaunchApp{"com.example.notes"})),
        wire(R"({"clipboard":{"_0":{"text":{"_0":"hi"}}}})", M(M::Clipboard{ClipboardContent::Text{"hi"}})),
        wire(R"({"fileDone":{"id":3,"savedName":"Report 2.pdf"}})", M(M::FileDone{3, "Report 2.pdf"})),
        wire(R"({"fileProgress":{"id":3,"received":131072}})", M(M::FileProgress{3, 131072})),
        wire(R"({"preferences":{"_0":{"clipboardSync":false,"disconnectAction":"nothing"}}})",
             M(M::Preferences{{false, DisconnectAction::nothing, std::nullopt}})),
        wire(R"({"sessionReady":{"_0":{"mediaPort":47470,"sessionID":1,"displays":[{"id":2,"name":"DELL U2720Q","width":3840,"height":2160,"isMain":false}],"permissions":{"screenRecording":true,"accessibility":true},"wakeAddresses":[]}}})",
             M(M::SessionReady{{47470, 1, std::nullopt, {kSide}, {true, true}, {}}})),
        // A payload-free case does not look inside its object; unknown members are ignored.
        wire(R"({"listApps":{"id":1}})", M(M::ListApps{}), WritesBack::no),
        wire(R"({"ping":{"id":1,"sentAt":2},"extra":{}})", M(M::Ping{1, 2}), WritesBack::no),
        wire(R"({"ping":{"sentAt":2,"id":1,"later":"x"}})", M(M::Ping{1, 2}), WritesBack::no),
    });
}

TEST(ControlMessage, ReadingFailures) {
    // Completes a session payload with valid members, so that the port 65536, one more than 16
    // bits can hold, is the sole reason for that row to fail.
    const std::string validInfo =
        R"("displays":[],"permissions":{"screenRecording":true,"accessibility":true},"wakeAddresses":[])";
    // The kinds follow a pattern: a wrong JSON type is a typeMismatch, an absent member is
    // keyNotFound, null for a required value is valueNotFound, and a value of the right type that
    // cannot be used is dataCorrupted. Null in place of a case's own object is a typeMismatch
    // instead. Rows with a third entry also fix the error's text. The last two rows are broken
    // UTF-8: a lead byte without its continuation byte, and an encoded surrogate.
    runFailureTable<ControlMessage>({
        // Exactly one known case.
        {R"({"ping":{"id":1,"sentAt":2},"pong":{"id":1,"sentAt":2}})", Kind::typeMismatch, kWrongCaseCount},
        {R"({})", Kind::typeMismatch, kWrongCaseCount},
        {R"({"mute":{}})", Kind::typeMismatch, kWrongCaseCount},
        // Wrong JSON types.
        {R"({"listApps":null})", Kind::typeMismatch},
        {R"({"listApps":[]})", Kind::typeMismatch},
        {R"({"stopVideo":"now"})", Kind::typeMismatch},
        {R"({"ping":{"id":"1","sentAt":2}})", Kind::typeMismatch},
        {R"({"displays":{"_0":{}}})", Kind::typeMismatch},
        {R"([{"listApps":{}}])", Kind::typeMismatch},
        {R"("listApps")", Kind::typeMismatch},
        // Missing keys, and null where a value is required.
        {R"({"ping":{"id":1}})", Kind::keyNotFound},
        {R"({"fileChunk":{"id":1,"offset":0}})", Kind::keyNotFound},
        {R"({"preferences":{"_0":{"clipboardSync":true}}})", Kind::keyNotFound},
        {R"({"launchApp":{"bundleID":null}})", Kind::valueNotFound},
        // Integers outside their width.
        {R"({"selectDisplay":{"id":-1}})", Kind::dataCorrupted},
        {R"({"selectDisplay":{"id":4294967296}})", Kind::dataCorrupted},
        {R"({"pong":{"id":1,"sentAt":18446744073709551616}})", Kind::dataCorrupted},
        {R"({"fileChunk":{"id":1,"offset":-1,"data":""}})", Kind::dataCorrupted},
        {R"({"fileOffer":{"_0":{"id":4294967296,"name":"a","size":1}}})", Kind::dataCorrupted},
        {R"({"sessionReady":{"_0":{"mediaPort":65536,"sessionID":1,)" + validInfo + "}}}", Kind::dataCorrupted},
        // Bad Base64, unknown enumeration values, nested unions.
        {R"({"fileChunk":{"id":1,"offset":0,"data":"AQ="}})", Kind::dataCorrupted},
        {R"({"fileChunk":{"id":1,"offset":0,"data":"AQID\n"}})", Kind::dataCorrupted},
        {R"({"command":{"_0":"shutDown"}})", Kind::dataCorrupted},
        {R"({"input":{"_0":{}}})", Kind::typeMismatch, kWrongCaseCount},
        {R"({"clipboard":{"_0":{"text":{"_0":"a"},"image":{"_0":"","uti":"public.png"}}}})", Kind::typeMismatch,
         kWrongCaseCount},
        // Not JSON, or not UTF-8.
        {R"({"ping":{"id":1,"sentAt":2})", Kind::dataCorrupted},
        {"", Kind::dataCorrupted},
        {"{\"videoError\":{\"_0\":\"\xC3\x28\"}}", Kind::dataCorrupted},
        {"{\"videoError\":{\"_0\":\"\xED\xA0\x80\"}}", Kind::dataCorrupted},
    });
}

TEST(ControlMessage, ReadingErrorsNameWhereTheyFailed) {
    // Caught by hand rather than with EXPECT_THROW, because the kind, text and path of the error
    // are examined.
    try {
        (void)ControlMessage::decode(toBytes(R"({"input":{"_0":{"moveBy":{"dx":1}}}})"));
        // Reached only if decoding returns normally, which would mean the missing member went
        // unnoticed.
        FAIL() << "read";
    } catch (const DecodingError& e) {
        EXPECT_EQ(e.kind(), Kind::keyNotFound);
        EXPECT_NE(std::string(e.what()).find("\"dy\""), std::string::npos) << e.what();
        // The path ends at the object that was being read. The missing member itself is named in
        // the error's text, not in the path.
        EXPECT_EQ(e.path(), "input._0.moveBy");
    }
}

TEST(ControlMessage, WritingFailsOnlyForWhatJsonCannotHold) {
    // JSON has no spelling for infinity or NaN, so encoding must throw instead of writing
    // something a reader would refuse.
    EXPECT_THROW((void)M(M::Input{InputEvent::MoveBy{std::numeric_limits<double>::infinity(), 0}}).encoded(),
                 EncodingError);
    EXPECT_THROW((void)M(M::AudioFormat{{std::numeric_limits<double>::quiet_NaN(), 2, 480, std::nullopt}}).encoded(),
                 EncodingError);
    // A lone 0xFF is never valid UTF-8, and JSON text has to be valid Unicode.
    EXPECT_THROW((void)M(M::FileDone{1, "bad\xFF name"}).encoded(), EncodingError);
}

TEST(ControlMessage, EqualityNeedsTheSameCase) {
    // Both cases hold the same two numbers, so the case alone makes them differ. The pair below
    // does the same with a single id.
    EXPECT_NE(M(M::Ping{1, 2}), M(M::Pong{1, 2}));
    EXPECT_NE(M(M::FileEnd{1}), M(M::FileCancel{1}));
    // The order of the displays is part of the value.
    EXPECT_NE(M(M::Displays{{kMain, kSide}}), M(M::Displays{{kSide, kMain}}));
    EXPECT_EQ(M(M::Input{InputEvent::Text{"a"}}), M(M::Input{InputEvent::Text{"a"}}));
    // A sample rate that is not a number is never equal, not even to itself.
    M nan = M::AudioFormat{{std::numeric_limits<double>::quiet_NaN(), 2, 480, std::nullopt}};
    // Follows the floating-point rule that NaN differs from itself. A message with such a rate
    // could therefore never pass a round-trip check by equality.
    EXPECT_NE(nan, nan);
}

TEST(ControlMessage, CasesReadNaturally) {
    ControlMessage message = ControlMessage::Ping{7, 42};
    // The standard variant functions accept the message directly, with no accessor in between.
    const auto* ping = std::get_if<ControlMessage::Ping>(&message);
    // Ends the test before the null pointer would be dereferenced below.
    ASSERT_NE(ping, nullptr);
    EXPECT_EQ(ping->id, 7u);
    EXPECT_EQ(ping->sentAt, 42u);
}

} // namespace
