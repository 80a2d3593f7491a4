/*
 * Pins how the payload types read and write JSON, how enum strings map to values, and how modifier
 * sets, clipboard limits and the stored device ID behave. The two table tests pass JSON texts to
 * runWireTable and runFailureTable, which report a mismatch under its own text and go on to the
 * next row. The other tests call the types directly. The tests share only two constant displays,
 * and each device ID test makes its own in-memory stores, so no test depends on another having
 * run.
 */
#include "WireTable.hpp"

#include "Ombrel/protocol/ClipboardContent.hpp"
#include "Ombrel/control/DeviceIdentity.hpp"
#include "Ombrel/protocol/DeviceInfo.hpp"
#include "Ombrel/protocol/DisconnectAction.hpp"
#include "Ombrel/protocol/DisplayInfo.hpp"
#include "Ombrel/protocol/KeyModifiers.hpp"
#include "Ombrel/protocol/MacCommand.hpp"
#include "Ombrel/protocol/MacMediaKey.hpp"
#include "Ombrel/protocol/MacPermissions.hpp"
#include "Ombrel/protocol/MouseButton.hpp"
#include "Ombrel/protocol/SessionInfo.hpp"
#include "Ombrel/protocol/SessionPreferences.hpp"
#include "Ombrel/protocol/VideoRequest.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <set>

using namespace ombrel;
using namespace ombrel::testing;
using Kind = DecodingError::Kind;

namespace {

const DisplayInfo kBuiltIn{1, "Built-in Retina Display", 1512, 982, true};
// The id is the largest unsigned 32-bit value; passing it through a signed 32-bit integer would
// change it.
const DisplayInfo kExternal{4294967295u, "LG UltraFine", 2560, 1440, false};

TEST(PayloadRecords, WireForms) {
    // Rows without WritesBack::no must match the encoder's output byte for byte, so key order and
    // the lack of spaces matter in their text. The others hold something the encoder doesn't
    // reproduce, such as null, an unknown key or extra spaces; they are still encoded and read
    // again.
    runWireTable({
        wire(R"({"id":"0F1E2D3C-4B5A-4978-8796-A5B4C3D2E1F0","name":"Studio","platform":"macOS","protocolVersion":5})",
             DeviceInfo{"0F1E2D3C-4B5A-4978-8796-A5B4C3D2E1F0", "Studio", DeviceInfo::Platform::macOS, 5}),
        wire(R"({"id":"p","name":"Phone","platform":"iOS","protocolVersion":-9223372036854775808})",
             DeviceInfo{"p", "Phone", DeviceInfo::Platform::iOS, INT64_MIN}),
        wire(R"({"screenRecording":true,"accessibility":false})", MacPermissions{true, false}),
        wire(R"({"id":4294967295,"name":"LG UltraFine","width":2560,"height":1440,"isMain":false})", kExternal),
        // Without a current display the key is left out; null reads as absent too.
        wire(R"({"mediaPort":47470,"sessionID":305419896,"displays":[],"permissions":{"screenRecording":false,"accessibility":false},"wakeAddresses":[]})",
             SessionInfo{47470, 305419896, std::nullopt, {}, {}, {}}),
        wire(R"({"mediaPort":1,"sessionID":2,"display":null,"displays":[],"permissions":{"screenRecording":true,"accessibility":true},"wakeAddresses":[]})",
             SessionInfo{1, 2, std::nullopt, {}, {true, true}, {}}, WritesBack::no),
        wire(R"({"mediaPort":65535,"sessionID":4294967295,"display":{"id":1,"name":"Built-in Retina Display","width":1512,"height":982,"isMain":true},"displays":[{"id":1,"name":"Built-in Retina Display","width":1512,"height":982,"isMain":true},{"id":4294967295,"name":"LG UltraFine","width":2560,"height":1440,"isMain":false}],"permissions":{"screenRecording":true,"accessibility":false},"wakeAddresses":["a4:83:e7:01:02:03"]})",
             SessionInfo{65535, 4294967295u, kBuiltIn, {kBuiltIn, kExternal}, {true, false}, {"a4:83:e7:01:02:03"}}),
        // An absent liveSession writes exactly two keys and differs from false.
        wire(R"({"clipboardSync":false,"disconnectAction":"nothing"})",
             SessionPreferences{false, DisconnectAction::nothing, std::nullopt}),
        wire(R"({"clipboardSync":true,"disconnectAction":"sleep","liveSession":false})",
             SessionPreferences{true, DisconnectAction::sleep, false}),
        wire(R"( { "liveSession" : null, "disconnectAction" : "lock", "clipboardSync" : true, "later" : 1 } )",
             SessionPreferences{true, DisconnectAction::lock, std::nullopt}, WritesBack::no),
        wire(R"({"text":{"_0":"héllo\n"}})", ClipboardContent(ClipboardContent::Text{"héllo\n"})),
        wire(R"({"image":{"_0":"iVBORw==","uti":"public.png"}})",
             ClipboardContent(ClipboardContent::Image{{0x89, 'P', 'N', 'G'}, "public.png"})),
        // A key that names no case is ignored.
        wire(R"({"text":{"_0":"x"},"html":{"_0":"<b>x</b>"}})", ClipboardContent(ClipboardContent::Text{"x"}),
             WritesBack::no),
        wire(R"({"maxDimension":1920,"fps":60,"bitrate":8000000})", VideoRequest{1920, 60, 8000000}),
        wire(R"("lockScreen")", MacCommand::lockScreen),
        wire(R"("sleep")", MacCommand::sleep),
        wire(R"("lock")", DisconnectAction::lock),
        wire(R"("right")", MouseButton::right),
        wire(R"("volumeUp")", MacMediaKey::volumeUp),
        wire("9", KeyModifiers{KeyModifiers::command, KeyModifiers::shift}),
        wire("0", KeyModifiers{}),
        // Bits no member names survive a round trip.
        wire("1024", KeyModifiers(1024)),
    });
}

TEST(PayloadRecords, ReadingFailures) {
    // A string that names no case has the right JSON type, so "Lock" is corrupt data, while
    // "false" in quotes is a type mismatch. An optional liveSession may be absent or null, but a
    // number is still refused.
    runFailureTable<SessionPreferences>({
        {R"({"clipboardSync":false,"disconnectAction":"Lock"})", Kind::dataCorrupted},
        {R"({"clipboardSync":"false","disconnectAction":"lock"})", Kind::typeMismatch},
        {R"({"disconnectAction":"lock"})", Kind::keyNotFound},
        {R"({"clipboardSync":false,"disconnectAction":"lock","liveSession":1})", Kind::typeMismatch},
    });
    // Null in a required field has its own kind, apart from a missing key. Both 5.5 and
    // 9223372036854775808, one more than INT64_MAX, are numbers, so they fail as corrupt data and
    // not as a type mismatch. The row with \xff is an ordinary literal because a raw string would
    // keep the backslash; it puts a byte into the name that is never valid UTF-8.
    runFailureTable<DeviceInfo>({
        {R"({"id":"a","name":"b","platform":"ios","protocolVersion":5})", Kind::dataCorrupted},
        {R"({"id":"a","name":"b","platform":"iOS","protocolVersion":null})", Kind::valueNotFound},
        {R"({"id":"a","name":"b","platform":"iOS","protocolVersion":5.5})", Kind::dataCorrupted},
        {R"({"id":"a","name":"b","platform":"iOS","protocolVersion":9223372036854775808})", Kind::dataCorrupted},
        {"{\"id\":\"a\",\"name\":\"\xff\",\"platform\":\"iOS\",\"protocolVersion\":5}", Kind::dataCorrupted},
        {R"(["a","b","iOS",5])", Kind::typeMismatch},
    });
    // 65536 is one past the largest port that WireForms accepts, and -1 has no unsigned form; both
    // count as corrupt data. One listed display without isMain fails the whole record, and
    // wakeAddresses must be present even when there are none.
    runFailureTable<SessionInfo>({
        {R"({"mediaPort":65536,"sessionID":1,"displays":[],"permissions":{"screenRecording":true,"accessibility":true},"wakeAddresses":[]})",
         Kind::dataCorrupted},
        {R"({"mediaPort":1,"sessionID":-1,"displays":[],"permissions":{"screenRecording":true,"accessibility":true},"wakeAddresses":[]})",
         Kind::dataCorrupted},
        {R"({"mediaPort":1,"sessionID":1,"displays":[{"id":1,"name":"x","width":1,"height":1}],"permissions":{"screenRecording":true,"accessibility":true},"wakeAddresses":[]})",
         Kind::keyNotFound},
        {R"({"mediaPort":1,"sessionID":1,"displays":[],"permissions":{"screenRecording":true,"accessibility":true},"wakeAddresses":[7]})",
         Kind::typeMismatch},
        {R"({"mediaPort":1,"sessionID":1,"displays":[],"permissions":{"screenRecording":true,"accessibility":true}})",
         Kind::keyNotFound},
    });
    // Exactly one known case key has to be present. Unknown keys aren't counted, so "html" alone
    // gives zero and fails like an empty object, though it does no harm beside "text". Once the
    // case is chosen, its own fields are required. The three-character "AQI" lacks the padding
    // that base64 needs to reach a multiple of four.
    runFailureTable<ClipboardContent>({
        {R"({"text":{"_0":"a"},"image":{"_0":"","uti":"public.png"}})", Kind::typeMismatch, kWrongCaseCount},
        {R"({})", Kind::typeMismatch, kWrongCaseCount},
        {R"({"html":{"_0":"a"}})", Kind::typeMismatch, kWrongCaseCount},
        {R"({"image":{"_0":"AQI","uti":"public.png"}})", Kind::dataCorrupted},
        {R"({"image":{"_0":"AQID"}})", Kind::keyNotFound},
        {R"({"text":{}})", Kind::keyNotFound},
        {R"({"text":"a"})", Kind::typeMismatch},
    });
    // Modifiers travel as a bare number, so neither a quoted number nor an object around it is
    // read.
    runFailureTable<KeyModifiers>({{R"("1")", Kind::typeMismatch}, {R"({"rawValue":1})", Kind::typeMismatch}});
    runFailureTable<MacMediaKey>({{R"("VolumeUp")", Kind::dataCorrupted}, {"3", Kind::typeMismatch}});
}

TEST(PayloadRecords, RawValuesAreExactAndUnique) {
    // Equal strings collapse in the set, so its size matches the key count only if no two keys
    // share a raw value. It stores views, which need the strings behind them to outlive the loop.
    std::set<std::string_view> names;
    for (auto key : allMacMediaKeys) {
        auto raw = rawValue(key);
        EXPECT_EQ(fromRawValue<MacMediaKey>(raw), key) << raw;
        names.insert(raw);
    }
    EXPECT_EQ(names.size(), allMacMediaKeys.size());
    EXPECT_EQ(rawValue(MacMediaKey::doNotDisturb), "doNotDisturb");
    // Lookup is case sensitive and answers an unknown name with nullopt instead of throwing. The
    // decoder reports the same spellings as dataCorrupted in ReadingFailures.
    EXPECT_EQ(fromRawValue<MacMediaKey>("VolumeUp"), std::nullopt);
    EXPECT_EQ(fromRawValue<DisconnectAction>("Lock"), std::nullopt);
    EXPECT_EQ(fromRawValue<DeviceInfo::Platform>("ios"), std::nullopt);
    EXPECT_EQ(fromRawValue<DeviceInfo::Platform>("iOS"), DeviceInfo::Platform::iOS);
    EXPECT_EQ(fromRawValue<MacCommand>("lockScreen"), MacCommand::lockScreen);
    EXPECT_EQ(rawValue(MouseButton::left), "left");
}

TEST(PayloadRecords, OnlyLevelKeysRepeat) {
    std::set<MacMediaKey> repeatable;
    for (auto key : allMacMediaKeys) {
        if (isRepeatable(key)) repeatable.insert(key);
    }
    // Comparing whole sets catches a key that wrongly repeats as well as one that wrongly doesn't.
    // A media key missing from allMacMediaKeys would not be noticed here.
    EXPECT_EQ(repeatable, (std::set<MacMediaKey>{MacMediaKey::brightnessDown, MacMediaKey::brightnessUp,
                                                  MacMediaKey::volumeDown, MacMediaKey::volumeUp}));
}

TEST(PayloadRecords, KeyModifiersSetOperations) {
    KeyModifiers set{KeyModifiers::command, KeyModifiers::shift};
    EXPECT_EQ(set.rawValue, 9);
    EXPECT_TRUE(set.contains(KeyModifiers::command));
    // contains asks for all bits of its argument: command is set but option isn't, so the pair is
    // not contained.
    EXPECT_FALSE(set.contains(KeyModifiers::command | KeyModifiers::option));
    // insert and remove change the set in place: command and shift become command, shift and
    // function, then shift and function. The & and - below yield new values, so the last check
    // still starts from both members and ends empty.
    set.insert(KeyModifiers::function);
    set.remove(KeyModifiers::command);
    EXPECT_EQ(set, (KeyModifiers{KeyModifiers::shift, KeyModifiers::function}));
    EXPECT_EQ(set & KeyModifiers::shift, KeyModifiers::shift);
    EXPECT_TRUE((set - KeyModifiers::shift - KeyModifiers::function).isEmpty());

    // A set built from a raw number keeps bits without a name, and such a bit must not make a
    // named member appear present.
    KeyModifiers unknown(1024);
    for (auto member : {KeyModifiers::command, KeyModifiers::option, KeyModifiers::control, KeyModifiers::shift,
                        KeyModifiers::function}) {
        EXPECT_FALSE(unknown.contains(member));
    }
}

TEST(PayloadRecords, ClipboardLimits) {
    using Text = ClipboardContent::Text;
    using Image = ClipboardContent::Image;
    struct Row {
        const char* what;
        ClipboardContent content;
        bool within;
    };
    // The image limit comes from the class, so the image rows follow a change to it. The text
    // limit is written out as 1048576, so changing that limit makes a row fail.
    const Bytes eightMiB(ClipboardContent::maxImageBytes, 0x42);
    // Rows that test the type use a permitted size, so only the type can cause the refusal. Empty
    // content is within the limits for both cases.
    const std::vector<Row> rows{
        {"text of exactly 1 MiB", Text{std::string(1048576, 'a')}, true},
        {"one byte more", Text{std::string(1048577, 'a')}, false},
        // 600,000 two-byte characters: fewer characters than the limit, more bytes.
        {"counted in bytes", Text{[] {
             std::string s;
             // Two bytes each make 1,200,000 bytes, past the limit of 1,048,576, although 600,000
             // characters would fit.
             for (int i = 0; i < 600000; ++i) s += "é";
             return s;
         }()},
         false},
        {"empty text", Text{""}, true},
        {"PNG of exactly 8 MiB", Image{eightMiB, "public.png"}, true},
        {"JPEG one byte over", Image{Bytes(ClipboardContent::maxImageBytes + 1), "public.jpeg"}, false},
        {"type in upper case", Image{eightMiB, "PUBLIC.PNG"}, false},
        {"other type", Image{{1, 2}, "public.tiff"}, false},
        {"empty JPEG", Image{{}, "public.jpeg"}, true},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(row.content.isWithinLimits(), row.within) << row.what;
    }
}

// Accepts the layout of a random (version 4) UUID in upper case. The length check comes first
// because the later lines index up to position 35.
bool looksLikeUpperCaseUUID(const std::string& id) {
    if (id.size() != 36) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        bool hyphen = i == 8 || i == 13 || i == 18 || i == 23;
        // One comparison rejects both a missing hyphen and a misplaced one.
        if (hyphen != (id[i] == '-')) return false;
        // isdigit is undefined for negative values, and plain char may be signed, hence the cast.
        // Lower-case hex digits are refused.
        if (!hyphen && !std::isdigit(static_cast<unsigned char>(id[i])) && !(id[i] >= 'A' && id[i] <= 'F')) return false;
    }
    // Index 14 opens the third group and holds the version; index 19 opens the fourth, where the
    // variant allows only 8, 9, A or B.
    return id[14] == '4' && std::string_view("89AB").find(id[19]) != std::string_view::npos;
}

TEST(DeviceIdentity, IsMadeOnceAndKept) {
    auto store = UserDefaults::inMemory();
    // The first call creates the ID and writes it to the store, and the second finds it there. A
    // different store yields a different ID, which shows that the value is kept in the store and
    // not in the process.
    std::string first = DeviceIdentity::deviceID(*store);
    EXPECT_TRUE(looksLikeUpperCaseUUID(first)) << first;
    EXPECT_EQ(store->string("Ombrel.deviceID"), first);
    EXPECT_EQ(DeviceIdentity::deviceID(*store), first);
    EXPECT_NE(DeviceIdentity::deviceID(*UserDefaults::inMemory()), first);

    auto other = UserDefaults::inMemory();
    other->setString("Ombrel.deviceID", "not a uuid");
    // A stored value is returned as it stands, without a check that it has the form of a UUID.
    EXPECT_EQ(DeviceIdentity::deviceID(*other), "not a uuid");
}

TEST(DeviceIdentity, MigratesOnlyIntoAnEmptyStore) {
    auto older = UserDefaults::inMemory();
    older->setString("Ombrel.deviceID", "OLD-ID");

    auto fresh = UserDefaults::inMemory();
    // The second store is only a source: its ID is copied into the empty first store and also
    // stays where it was.
    EXPECT_EQ(DeviceIdentity::deviceID(*fresh, *older), "OLD-ID");
    EXPECT_EQ(fresh->string("Ombrel.deviceID"), "OLD-ID");
    EXPECT_EQ(older->string("Ombrel.deviceID"), "OLD-ID");

    auto kept = UserDefaults::inMemory();
    kept->setString("Ombrel.deviceID", "NEW-ID");
    // An ID already in the first store wins over the older one.
    EXPECT_EQ(DeviceIdentity::deviceID(*kept, *older), "NEW-ID");

    auto empty = UserDefaults::inMemory();
    auto nothingAnywhere = UserDefaults::inMemory();
    // With no ID in either store a new one is made, and the older store is left unwritten.
    EXPECT_TRUE(looksLikeUpperCaseUUID(DeviceIdentity::deviceID(*nothingAnywhere, *empty)));
    EXPECT_EQ(empty->string("Ombrel.deviceID"), std::nullopt);
}

} // namespace
