/*
 * Checks the text form of a pairing invite in both directions: link() must write one exact string
 * for a given invite, and fromLink() must read it back or refuse it by returning nothing. Nearly
 * every test starts from the same sample invite and changes one thing, so a failure points at a
 * single rule. The helpers rebuild links at different depths, from raw query text, from JSON text
 * or from an edited JSON document, which lets a test break one layer while the others stay valid.
 */
#include "Ombrel/control/PairingInvite.hpp"

#include <gtest/gtest.h>

#include <unordered_set>

using namespace ombrel;

namespace {

constexpr std::string_view kPrefix = "wintrel://pair?d=";

PairingInvite sampleInvite() {
    PairingInvite invite;
    invite.macID = "6F1B5C6E-0C4D-4A43-9B7E-2B1C9D1F0A11";
    invite.name = "Studio";
    invite.publicKey = Bytes(32, 0xfb); // Base64 "+/v7...": both characters the URL form replaces
    invite.secret = SecretBytes(32);
    // Bytes 0 to 31 are all different, so a swapped or dropped byte changes the Base64 text
    // expected below.
    for (std::size_t i = 0; i < 32; ++i) invite.secret[i] = static_cast<std::uint8_t>(i);
    invite.hosts = {"192.168.1.20", "100.101.102.103"};
    invite.port = 47470;
    invite.protocolVersion = 5;
    return invite;
}

std::string linkWithValue(std::string_view value) { return std::string(kPrefix) + std::string(value); }
std::string linkWithJson(std::string_view json) {
    // Encodes with the same URL-safe Base64 that the link uses, so whatever JSON a test passes in
    // reaches the JSON checks instead of failing at the encoding.
    return linkWithValue(base64::encodeURL(toBytes(json)));
}
// Expects a link that begins with kPrefix. It cuts by length alone and doesn't compare the prefix.
std::string valueOf(const std::string& link) { return link.substr(kPrefix.size()); }

// The sample invite's JSON as a mutable document, for links that break one rule at a time.
nlohmann::json sampleJson() { return nlohmann::json::parse(encodeJson(sampleInvite())); }

// Pins the exact bytes of the format: keys in alphabetical order, no spaces, and the two byte
// fields in ordinary padded Base64 inside the JSON. Only the outer layer uses the URL alphabet
// without padding, so "+/v7" may appear in the JSON but not in the link.
TEST(PairingLink, IsTheCompactSortedJsonInUnpaddedBase64URL) {
    const std::string expectedJson =
        R"({"hosts":["192.168.1.20","100.101.102.103"],"macID":"6F1B5C6E-0C4D-4A43-9B7E-2B1C9D1F0A11",)"
        R"("name":"Studio","port":47470,"protocolVersion":5,)"
        R"("publicKey":"+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/s=",)"
        R"("secret":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8="})";
    const std::string link = sampleInvite().link();
    EXPECT_EQ(link, linkWithJson(expectedJson));
    const std::string value = valueOf(link);
    EXPECT_EQ(value.find_first_of("+/="), std::string::npos);
    // Decoding has to work without the padding, and comparing the text directly gives a readable
    // difference when the JSON changes.
    EXPECT_EQ(toString(*base64::decodeURL(value)), expectedJson);
}

TEST(PairingLink, SameInviteAlwaysGivesTheSameText) {
    const PairingInvite invite = sampleInvite();
    const PairingInvite copy = invite;
    EXPECT_EQ(invite.link(), invite.link());
    EXPECT_EQ(invite.link(), copy.link());
    EXPECT_EQ(invite, copy);
    // Equal invites must hash equally, or unordered containers keyed by invite would miss entries.
    EXPECT_EQ(std::hash<PairingInvite>()(invite), std::hash<PairingInvite>()(copy));
}

TEST(PairingLink, RoundTripsAnyNameHostsAndPort) {
    std::vector<PairingInvite> invites;
    // Each change gets its own fresh sample, so changes don't add up from one invite to the next.
    auto add = [&](auto change) {
        PairingInvite invite = sampleInvite();
        change(invite);
        invites.push_back(invite);
    };
    add([](PairingInvite&) {});
    add([](PairingInvite& i) { i.name = "Café de Zoë — 💻 Mac"; });
    add([](PairingInvite& i) { i.name = "quote \" backslash \\ tab \t newline \n"; });
    // Empty name, no hosts and port 0 are all legal. They must come back as empty values and not
    // be taken for missing fields.
    add([](PairingInvite& i) { i.name = ""; i.hosts = {}; i.port = 0; });
    add([](PairingInvite& i) { i.hosts = {"10.0.0.1", "10.0.0.2", "10.0.0.3", "10.0.0.4", "100.64.0.1"}; i.port = 65535; });
    // 16 bytes is the shortest secret the reader takes, and the protocol version is read back as
    // written, even when negative.
    add([](PairingInvite& i) { i.secret = SecretBytes(16, 0x7f); i.protocolVersion = -1; });
    // In the JSON, secrets of 16, 17 and 18 bytes all take 24 Base64 characters, ending in two,
    // one and no "=" signs.
    add([](PairingInvite& i) { i.secret = SecretBytes(17, 0x01); i.macID = "a"; }); // other padding widths
    add([](PairingInvite& i) { i.secret = SecretBytes(18, 0x02); i.macID = "ab"; });
    std::unordered_set<std::string> links;
    for (const auto& invite : invites) {
        const std::string link = invite.link();
        links.insert(link);
        const auto read = PairingInvite::fromLink(link);
        ASSERT_TRUE(read.has_value()) << link;
        EXPECT_EQ(*read, invite) << invite.name;
    }
    // Eight different invites must give eight different links; a field left out of the text would
    // make some of them collapse.
    EXPECT_EQ(links.size(), invites.size());
}

// The byte 0xff can't occur in UTF-8, so no JSON can be written for this name. link() then returns
// the bare prefix instead of throwing, and the reader refuses that empty value, so the failure
// can't pass as an invite.
TEST(PairingLink, InviteWithoutJsonFormGivesAnEmptyValue) {
    PairingInvite invite = sampleInvite();
    invite.name = "bad \xff UTF-8";
    EXPECT_EQ(invite.link(), "wintrel://pair?d=");
    EXPECT_FALSE(PairingInvite::fromLink(invite.link()));
}

TEST(PairingLink, ReaderAcceptsWhatTheRulesAllow) {
    PairingInvite needsPadding = sampleInvite();
    // The sample's JSON is 255 bytes, which encodes to exactly 340 characters and needs no
    // padding. Four more letters make 259 bytes and 346 characters, so two "=" signs are missing.
    needsPadding.name = "Studio Mac";
    const std::string good = valueOf(needsPadding.link());
    ASSERT_NE(good.size() % 4, 0u) << "the padded case means nothing unless the value needs padding";
    const std::string padded = good + std::string((4 - good.size() % 4) % 4, '=');

    // Edits a parsed copy of the sample and encodes it again, so everything except the edited key
    // stays valid.
    auto withJson = [](auto change) {
        nlohmann::json j = sampleJson();
        change(j);
        return linkWithJson(j.dump());
    };
    PairingInvite sixteen = sampleInvite();
    sixteen.secret = SecretBytes(16, 9);

    struct Case {
        const char* name;
        std::string link;
    };
    // Each link differs from the written form in one tolerated way. Item names are percent-decoded
    // before they are compared (%64 is "d"), and the first d decides, so garbage in a later one
    // does no harm.
    const Case cases[] = {
        {"the written link", linkWithValue(good)},
        {"padding kept", linkWithValue(padded)},
        {"another item ahead of d", "wintrel://pair?x=1&d=" + good},
        {"a later d is never consulted", "wintrel://pair?d=" + good + "&d=garbage"},
        {"percent-escaped item name", "wintrel://pair?%64=" + good},
        {"path and fragment ignored", "wintrel://pair/some/path?d=" + good + "#frag"},
        {"extra JSON key", withJson([](nlohmann::json& j) { j["extra"] = {1, 2}; })},
        {"16-byte secret", sixteen.link()},
        {"keys in any order", linkWithJson(encodeJson(sampleInvite()))},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(PairingInvite::fromLink(c.link).has_value()) << c.name << ": " << c.link;
    }
}

TEST(PairingLink, ReaderRefusesEveryBrokenRule) {
    const std::string good = valueOf(sampleInvite().link());
    // Four characters carry three bytes, and a single leftover character holds only 6 bits, too
    // few for a byte. The value is 340 characters long here, so one "A" makes 341.
    std::string oneMoreThanFour = good;
    while (oneMoreThanFour.size() % 4 != 1) oneMoreThanFour += 'A';

    auto withJson = [](auto change) {
        nlohmann::json j = sampleJson();
        change(j);
        return linkWithJson(j.dump());
    };
    auto bytesField = [&](const char* key, std::size_t size) {
        // The field is still proper Base64, so only its decoded length can cause the refusal.
        return withJson([&](nlohmann::json& j) { j[key] = base64::encode(Bytes(size, 1)); });
    };

    struct Case {
        std::string name;
        std::string link;
    };
    // Scheme and host are matched with case, and a first d without a value isn't rescued by a good
    // second one. The "." replaces a character and keeps the length, so the alphabet alone is at
    // fault. Lengths and ports sit one step outside their limits: 31 and 33 around 32, 15 below
    // 16, and -1 and 65536 around the port range.
    std::vector<Case> cases = {
        {"scheme in capitals", "WINTREL://pair?d=" + good},
        {"scheme capitalised", "Wintrel://pair?d=" + good},
        {"other scheme", "https://pair?d=" + good},
        {"host in capitals", "wintrel://PAIR?d=" + good},
        {"other host", "wintrel://pairing?d=" + good},
        {"no host", "wintrel:pair?d=" + good},
        {"not a URL", "pair?d=" + good},
        {"space in the URL", "wintrel://pair?d= " + good},
        {"bad percent escape", "wintrel://pair?x=%zz&d=" + good},
        {"no query", "wintrel://pair"},
        {"empty query", "wintrel://pair?"},
        {"no d item", "wintrel://pair?e=" + good},
        {"d without a value", "wintrel://pair?d"},
        {"first d without a value", "wintrel://pair?d&d=" + good},
        {"empty value", "wintrel://pair?d="},
        {"length one more than a multiple of four", linkWithValue(oneMoreThanFour)},
        {"escaped space in the value", "wintrel://pair?d=%20" + good},
        {"character outside Base64", linkWithValue(good.substr(0, 8) + "." + good.substr(9))},
        {"not JSON", linkWithJson("hello, world")},
        {"JSON array", linkWithJson("[1,2,3]")},
        {"port too large", withJson([](nlohmann::json& j) { j["port"] = 65536; })},
        {"negative port", withJson([](nlohmann::json& j) { j["port"] = -1; })},
        {"port as text", withJson([](nlohmann::json& j) { j["port"] = "47470"; })},
        {"hosts not a list", withJson([](nlohmann::json& j) { j["hosts"] = "192.168.1.20"; })},
        {"null name", withJson([](nlohmann::json& j) { j["name"] = nullptr; })},
        {"secret not Base64", withJson([](nlohmann::json& j) { j["secret"] = "not base64!"; })},
        {"31-byte public key", bytesField("publicKey", 31)},
        {"33-byte public key", bytesField("publicKey", 33)},
        {"15-byte secret", bytesField("secret", 15)},
    };
    // These are all seven keys the writer produces, and the reader has no default for any of them.
    for (const char* key : {"hosts", "macID", "name", "port", "protocolVersion", "publicKey", "secret"}) {
        cases.push_back({std::string("missing ") + key, withJson([&](nlohmann::json& j) { j.erase(key); })});
    }
    for (const auto& c : cases) {
        EXPECT_FALSE(PairingInvite::fromLink(c.link).has_value()) << c.name << ": " << c.link;
    }
}

} // namespace
