/*
 * Pins the JSON form, the reading errors and the equality of audio formats, file offers and pages
 * of apps. Two tests run rows through the shared table helpers, and the third compares values
 * directly. One distinction recurs: an optional byte field that is absent is not the same as one
 * that is present but empty, whether in JSON, in equality or in the hash.
 */
#include "WireTable.hpp"

#include "Ombrel/protocol/AppsPage.hpp"
#include "Ombrel/protocol/AudioStreamFormat.hpp"
#include "Ombrel/protocol/FileOffer.hpp"

#include <gtest/gtest.h>

#include <limits>

using namespace ombrel;
using namespace ombrel::testing;
using Kind = DecodingError::Kind;

namespace {

TEST(SessionData, WireForms) {
    // The size 4294967296 needs more than 32 bits, while 4294967295 is the largest id. An empty
    // iconPNG is written back as an empty string and not dropped. 48000.0 reads as the same rate
    // but is written as 48000, so that row can't match its own text.
    runWireTable({
        wire(R"({"sampleRate":48000,"channels":2,"framesPerPacket":480})", AudioStreamFormat{48000, 2, 480, std::nullopt}),
        wire(R"({"sampleRate":44100.5,"channels":1,"framesPerPacket":512,"magicCookie":"+OhQAA=="})",
             AudioStreamFormat{44100.5, 1, 512, Bytes{0xF8, 0xE8, 0x50, 0x00}}),
        wire(R"({"sampleRate":48000.0,"channels":2,"framesPerPacket":480,"magicCookie":null})",
             AudioStreamFormat{48000, 2, 480, std::nullopt}, WritesBack::no),
        wire(R"({"id":7,"name":"holiday.heic","size":4294967296})", FileOffer{7, "holiday.heic", 4294967296ULL}),
        wire(R"({"size":0,"name":"../x","id":4294967295,"type":"public.data"})", FileOffer{4294967295u, "../x", 0},
             WritesBack::no),
        wire(R"({"bundleID":"com.example.notes","name":"Notes"})", AppInfo{"com.example.notes", "Notes", std::nullopt}),
        wire(R"({"bundleID":"com.example.notes","name":"Notes","iconPNG":""})", AppInfo{"com.example.notes", "Notes", Bytes{}}),
        wire(R"({"bundleID":"a","name":"A","iconPNG":"iVBORw=="})", AppInfo{"a", "A", Bytes{0x89, 'P', 'N', 'G'}}),
        wire(R"({"apps":[],"page":0,"isLast":true})", AppsPage{{}, 0, true}),
        wire(R"({"apps":[{"bundleID":"a","name":"A"},{"bundleID":"b","name":"B","iconPNG":"AQ=="}],"page":3,"isLast":false})",
             AppsPage{{AppInfo{"a", "A", std::nullopt}, AppInfo{"b", "B", Bytes{1}}}, 3, false}),
        wire(R"({"isLast":true,"page":-1,"apps":[]})", AppsPage{{}, -1, true}, WritesBack::no),
    });
}

TEST(SessionData, ReadingFailures) {
    runFailureTable<AudioStreamFormat>({
        {R"({"sampleRate":"48000","channels":2,"framesPerPacket":480})", Kind::typeMismatch},
        {R"({"sampleRate":48000,"channels":2.5,"framesPerPacket":480})", Kind::dataCorrupted},
        {R"({"sampleRate":48000,"channels":2})", Kind::keyNotFound},
        {R"({"sampleRate":48000,"channels":2,"framesPerPacket":480,"magicCookie":"not base64"})", Kind::dataCorrupted},
    });
    // 4294967296 is refused as an id although WireForms accepts it as a size.
    runFailureTable<FileOffer>({
        {R"({"id":4294967296,"name":"a","size":1})", Kind::dataCorrupted},
        {R"({"id":1,"name":"a","size":-1})", Kind::dataCorrupted},
        {R"({"id":1,"size":1})", Kind::keyNotFound},
    });
    // An error inside one app fails the whole page. The apps list isn't optional, so null doesn't
    // stand for an empty list.
    runFailureTable<AppsPage>({
        {R"({"apps":[],"page":0})", Kind::keyNotFound},
        {R"({"apps":[{"bundleID":"a"}],"page":0,"isLast":true})", Kind::keyNotFound},
        {R"({"apps":[{"bundleID":"a","name":"A","iconPNG":"iVBORw="}],"page":0,"isLast":true})", Kind::dataCorrupted},
        {R"({"apps":null,"page":0,"isLast":true})", Kind::valueNotFound},
        {R"({"apps":[],"page":0,"isLast":"yes"})", Kind::typeMismatch},
    });
}

TEST(SessionData, Equality) {
    EXPECT_NE((AppInfo{"a", "A", std::nullopt}), (AppInfo{"a", "A", Bytes{}}));
    EXPECT_EQ((AppInfo{"a", "A", std::nullopt}), (AppInfo{"a", "A", std::nullopt}));
    // The same apps in another order make a different page.
    EXPECT_NE((AppsPage{{AppInfo{"a", "A"}, AppInfo{"b", "B"}}, 0, true}),
              (AppsPage{{AppInfo{"b", "B"}, AppInfo{"a", "A"}}, 0, true}));
    // NaN is unequal to itself, and the format's equality follows that. JSON has no number for it,
    // so encoding must throw.
    AudioStreamFormat nan{std::numeric_limits<double>::quiet_NaN(), 2, 480, std::nullopt};
    EXPECT_NE(nan, nan);
    EXPECT_THROW((void)encodeJson(nan), EncodingError);
    // Unequal values may share a hash in general; here the presence of an icon is required to
    // change it.
    EXPECT_NE(std::hash<AppInfo>{}(AppInfo{"a", "A", std::nullopt}), std::hash<AppInfo>{}(AppInfo{"a", "A", Bytes{}}));
}

} // namespace
