/*
 * Covers what a saved Mac entry does on its own: sorting, its two lists of addresses, the
 * endpoints made from them, and its stored JSON. The addresses from the invite and those added
 * later live in separate lists, and the second is absent, not empty, when it has no entries.
 */
#include "Ombrel/phone/SavedMac.hpp"

#include <gtest/gtest.h>

namespace ombrel {
namespace {

SavedMac mac(std::string name, double pairedAt, std::optional<double> lastConnectedAt = std::nullopt) {
    SavedMac m;
    // Must come before the next line, which moves name away.
    m.id = name + "-id";
    m.name = std::move(name);
    m.publicKey = Bytes(32, 7);
    m.hosts = {"192.0.2.10"};
    m.port = 47470;
    m.pairedAt = {pairedAt};
    if (lastConnectedAt) m.lastConnectedAt = ReferenceDate{*lastConnectedAt};
    return m;
}

std::vector<std::string> names(const std::vector<SavedMac>& macs) {
    std::vector<std::string> out;
    for (const auto& m : macs) out.push_back(m.name);
    return out;
}

// Activity is the last connection, or the pairing time if there was none: 900 beats 500, and 500
// beats the three at 100. Ties go by name, ignoring case and reading digits as numbers, so 2 comes
// before 10.
TEST(SavedMac, DisplayOrderIsMostRecentActivityFirstThenNaturalNameOrder) {
    const auto ordered = SavedMac::inDisplayOrder({
        mac("Mac 10", 100),
        mac("never connected, paired late", 500),
        mac("mac 2", 100),
        mac("connected", 50, 900),
        mac("Mac 1", 100),
    });
    EXPECT_EQ(names(ordered),
              (std::vector<std::string>{"connected", "never connected, paired late", "Mac 1", "mac 2", "Mac 10"}));
    EXPECT_EQ(SavedMac::mostRecent({mac("a", 1), mac("b", 2)})->name, "b");
    EXPECT_FALSE(SavedMac::mostRecent({}));
    EXPECT_TRUE(SavedMac::displayOrder(mac("Mac 2", 1), mac("mac 10", 1)));
    EXPECT_FALSE(SavedMac::displayOrder(mac("mac 10", 1), mac("Mac 2", 1)));
}

TEST(SavedMac, HostsAreUniqueIgnoringCaseAndKeepTheirSpelling) {
    SavedMac m = mac("Studio", 0);
    m.hosts = {"Mac.local", "10.0.0.2"};
    m.extraHosts = std::vector<std::string>{"mac.local", "10.0.0.3"};
    // Invite hosts come first, and the first spelling seen wins, so "mac.local" is dropped in
    // favour of "Mac.local".
    EXPECT_EQ(m.uniqueHosts(), (std::vector<std::string>{"Mac.local", "10.0.0.2", "10.0.0.3"}));

    SavedMac n = mac("Studio", 0);
    n.hosts = {"macbook.local"};
    // Already present among the invite hosts apart from case, so nothing is added and the extra
    // list stays absent.
    EXPECT_FALSE(n.addExtraHost(*MacAddress::from("MacBook.local")));
    EXPECT_FALSE(n.extraHosts);
    EXPECT_TRUE(n.addExtraHost(*MacAddress::from("[fe80::1]:5000")));
    EXPECT_TRUE(n.addExtraHost(*MacAddress::from("100.64.0.7")));
    EXPECT_EQ(*n.extraHosts, (std::vector<std::string>{"[fe80::1]:5000", "100.64.0.7"}));

    // Pushed directly, past the duplicate check of addExtraHost, to show that removal takes out
    // every copy.
    n.extraHosts->push_back("100.64.0.7");
    n.removeExtraHost("100.64.0.7");
    EXPECT_EQ(*n.extraHosts, (std::vector<std::string>{"[fe80::1]:5000"}));
    n.removeExtraHost("[FE80::1]:5000"); // exact spelling only
    ASSERT_TRUE(n.extraHosts);
    n.removeExtraHost("[fe80::1]:5000");
    EXPECT_FALSE(n.extraHosts) << "an emptied list becomes absent";
    EXPECT_EQ(dumpJson(toJson(n)).find("extraHosts"), std::string::npos);
}

TEST(SavedMac, EndpointsUseTheSavedPortWhereTheHostNamesNone) {
    SavedMac m = mac("Studio", 0);
    m.port = 47471;
    m.hosts = {"[fe80::1]:5000", "Mac.local", "not a host"};
    // A port written in the host wins over the saved one. A parsed name is lower-cased, and text
    // that can't be parsed is passed on unchanged with the saved port.
    EXPECT_EQ(m.endpoints(), (std::vector<NetworkEndpoint>{{"fe80::1", 5000}, {"mac.local", 47471}, {"not a host", 47471}}));
}

TEST(SavedMac, OverlayAddressComesFromExtraHostsOrAnOverlayInviteHost) {
    SavedMac m = mac("Studio", 0);
    EXPECT_FALSE(m.hasOverlayAddress());
    m.hosts.push_back("100.101.102.103");
    EXPECT_TRUE(m.hasOverlayAddress());
    SavedMac n = mac("Studio", 0);
    // An ordinary address is enough here: any extra host counts, while an invite host counts only
    // if it is an overlay address.
    n.extraHosts = std::vector<std::string>{"192.0.2.1"};
    EXPECT_TRUE(n.hasOverlayAddress());
}

TEST(SavedMac, StoredFormUsesTheReferenceEpochAndLeavesAbsentFieldsOut) {
    PairingInvite invite;
    invite.macID = "ID-1";
    invite.name = "Studio";
    invite.publicKey = Bytes(32, 1);
    invite.secret = toSecretBytes(Bytes(16, 2));
    invite.hosts = {"192.0.2.1"};
    invite.port = 47470;
    invite.protocolVersion = 5;
    // 2001-01-01 00:01:40 UTC.
    const SavedMac m = SavedMac::fromInvite(invite, WallTime(std::chrono::seconds(978'307'300)));
    const std::string json = dumpJson(toJson(m));
    // The reference epoch is 978307200 in Unix time, so 978307300 is stored as 100. The invite's
    // secret and protocol version aren't part of the stored form.
    EXPECT_EQ(json, R"({"id":"ID-1","name":"Studio","publicKey":"AQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQEBAQE=",)"
                    R"("hosts":["192.0.2.1"],"port":47470,"pairedAt":100})");
    EXPECT_EQ(fromJson<SavedMac>(parseJson(json)), m);
    EXPECT_EQ(m.pairedAt.wallTime(), WallTime(std::chrono::seconds(978'307'300)));
    // Unknown keys are ignored; a missing required key fails.
    EXPECT_NO_THROW(fromJson<SavedMac>(parseJson(
        R"({"id":"x","name":"n","publicKey":"","hosts":[],"port":1,"pairedAt":-5.5,"future":true})")));
    // Only pairedAt is missing here, since the text before showed that an empty key, no hosts and
    // a negative fractional date are accepted.
    EXPECT_THROW(fromJson<SavedMac>(parseJson(R"({"id":"x","name":"n","publicKey":"","hosts":[],"port":1})")),
                 DecodingError);
}

} // namespace
} // namespace ombrel
