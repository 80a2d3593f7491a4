/*
 * Pins down the rules for the two records that phone and Mac exchange, and for the errors around
 * them. Presences and connect requests are first tested as plain values, for age, expiry and
 * shape, then written to store records and read back, with fields removed or spoiled in between.
 * Times set by the store are preferred to those written by a device, which is why many cases give
 * both. All times are offsets from one fixed moment, so limits can be tested exactly.
 */
#include "Ombrel/remote/RendezvousRecords.hpp"
#include "Ombrel/remote/RemoteSignalingError.hpp"

#include <gtest/gtest.h>

using namespace ombrel;
using namespace std::chrono_literals;

namespace {

const WallTime now = WallTime(std::chrono::seconds(1'800'000'000));

// The valid starting point from which each case departs: a 16-byte token, one candidate, 60 s to
// live and no creation time from the store.
ConnectRequest wellFormed() {
    ConnectRequest r;
    r.id = "A0B1C2D3-0000-4000-8000-000000000001";
    r.macID = "mac";
    r.connectionID = 7;
    r.token = Bytes(16, 0xAB);
    r.candidates = {SocketAddress::ipv4(192, 0, 2, 7, 4500)};
    r.expiresAt = now + 60s;
    return r;
}

} // namespace

TEST(MacPresence, StaleOnlyAfterTwentyMinutes) {
    // Exactly 1200 s is still fresh; one millisecond more is stale.
    MacPresence p{"mac", {}, 5, now - 1200s};
    EXPECT_FALSE(p.isStale(now));
    p.updatedAt = now - 1200s - 1ms;
    EXPECT_TRUE(p.isStale(now));
    // A presence whose time the store never kept is never taken for fresh.
    p.updatedAt.reset();
    EXPECT_TRUE(p.isStale(now));
}

TEST(ConnectRequest, ExpiryAndWellFormedness) {
    struct Case {
        const char* name;
        std::function<void(ConnectRequest&)> change;
        bool expired;
        bool wellFormed;
    };
    // With a creation time from the store, the request ends 60 s after it, whatever the phone
    // wrote, so a far expiry does no harm. Without one the phone's expiry counts and may lie at
    // most 120 s ahead. Being expired and being well formed are separate: an expiry equal to now
    // is expired but still well formed.
    const std::vector<Case> cases = {
        {"as made", [](ConnectRequest&) {}, false, true},
        {"store time decides over a far expiry", [](ConnectRequest& r) { r.createdAt = now - 10s; r.expiresAt = now + 300s; }, false, true},
        {"far expiry without store time", [](ConnectRequest& r) { r.expiresAt = now + 300s; }, false, false},
        {"expiry equal to now", [](ConnectRequest& r) { r.expiresAt = now; }, true, true},
        {"created 60 s ago", [](ConnectRequest& r) { r.createdAt = now - 60s; }, true, true},
        {"expiry exactly 120 s ahead", [](ConnectRequest& r) { r.expiresAt = now + 120s; }, false, true},
        {"expiry 121 s ahead", [](ConnectRequest& r) { r.expiresAt = now + 121s; }, false, false},
        {"16 candidates", [](ConnectRequest& r) { r.candidates.assign(16, r.candidates[0]); }, false, true},
        {"17 candidates", [](ConnectRequest& r) { r.candidates.assign(17, r.candidates[0]); }, false, false},
        {"no candidates", [](ConnectRequest& r) { r.candidates.clear(); }, false, false},
        {"15-byte token", [](ConnectRequest& r) { r.token.resize(15); }, false, false},
        {"17-byte token", [](ConnectRequest& r) { r.token.resize(17); }, false, false},
    };
    for (const auto& c : cases) {
        // A fresh copy each time, so that one case's change does not reach the next.
        auto r = wellFormed();
        c.change(r);
        EXPECT_EQ(r.isExpired(now), c.expired) << c.name;
        EXPECT_EQ(r.isWellFormed(now), c.wellFormed) << c.name;
    }
    auto r = wellFormed();
    r.createdAt = now - 10s;
    r.expiresAt = now + 300s;
    // Created 10 s ago and valid for 60 s leaves 50 s; the 300 s claimed by the phone are not
    // used.
    EXPECT_EQ(r.effectiveExpiry(), now + 50s);
}

TEST(ConnectRequest, MakeDrawsFreshValues) {
    auto a = ConnectRequest::make("mac", {SocketAddress::ipv4(192, 0, 2, 1, 1)}, now);
    auto b = ConnectRequest::make("mac", {}, now);
    // 36 characters is the length of a UUID written with hyphens.
    EXPECT_EQ(a.id.size(), 36u);
    EXPECT_NE(a.id, b.id);
    EXPECT_NE(a.token, b.token);
    EXPECT_EQ(a.token.size(), 16u);
    EXPECT_EQ(a.expiresAt, now + 60s);
    // The creation time is the store's to give, so a new request has none.
    EXPECT_FALSE(a.createdAt);
}

TEST(RendezvousRecords, RequestRoundTripKeepsTopBitIdentifiers) {
    auto r = wellFormed();
    // All 64 bits are set. The store field is a signed integer, so the value is written as -1 and
    // must turn back into the same unsigned number.
    r.connectionID = ~std::uint64_t{0};
    auto record = RendezvousRecords::requestRecord(r);
    EXPECT_EQ(std::get<std::int64_t>(record.fields.at("connectionID")), -1);
    EXPECT_FALSE(record.fields.contains("createdAt"));
    // The creation time is not a field of its own; reading takes it from the record's metadata.
    record.creationTime = now - 5s;
    auto back = RendezvousRecords::readRequest(record);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->connectionID, ~std::uint64_t{0});
    EXPECT_EQ(back->createdAt, now - 5s);
    // The original never had a creation time, so it is cleared before the two are compared.
    back->createdAt.reset();
    EXPECT_EQ(*back, r);
}

TEST(RendezvousRecords, RequestNeedsEveryKeyWithItsType) {
    for (const char* key : {"macID", "connectionID", "token", "candidates", "expiresAt"}) {
        // Built anew for each key, so exactly one field is missing at a time.
        auto record = RendezvousRecords::requestRecord(wellFormed());
        record.fields.erase(key);
        EXPECT_FALSE(RendezvousRecords::readRequest(record)) << key;
    }
    auto record = RendezvousRecords::requestRecord(wellFormed());
    // A field of the wrong type counts as missing and refuses the whole request.
    record.fields["token"] = std::string("not bytes");
    EXPECT_FALSE(RendezvousRecords::readRequest(record));
}

TEST(RendezvousRecords, PresenceReading) {
    // The written time is 30 s old and the store's below is 3 s old, so the result shows which one
    // was used.
    MacPresence p{"mac", {SocketAddress::ipv4(198, 51, 100, 1, 9)}, 5, now - 30s};
    auto record = RendezvousRecords::presenceRecord(p);
    EXPECT_EQ(std::get<std::vector<std::string>>(record.fields.at("candidates")),
              std::vector<std::string>{"198.51.100.1:9"});

    // Malformed and unreachable texts are skipped; the store's modification time wins.
    record.fields["candidates"] = std::vector<std::string>{"198.51.100.1:9", "nonsense", "0.0.0.0:9",
                                                           "224.0.0.1:9", "255.255.255.255:9", "198.51.100.2:0",
                                                           "[ff02::1]:9", "[::]:9", "[2001:db8::1]:9"};
    record.modificationTime = now - 3s;
    // The ID comes from the caller and not from the record, which was written for "mac".
    auto back = RendezvousRecords::readPresence(record, "asked");
    ASSERT_TRUE(back);
    EXPECT_EQ(back->macID, "asked");
    EXPECT_EQ(back->candidates, (std::vector<SocketAddress>{*SocketAddress::parse("198.51.100.1:9"),
                                                           *SocketAddress::parse("[2001:db8::1]:9")}));
    EXPECT_EQ(back->updatedAt, now - 3s);

    // Without the store's time the written date counts; without both, nothing (always stale).
    record.modificationTime.reset();
    EXPECT_EQ(RendezvousRecords::readPresence(record, "m")->updatedAt, now - 30s);
    // From here on fields are removed from the same record one after another, so each check builds
    // on the one before.
    record.fields.erase("updatedAt");
    EXPECT_FALSE(RendezvousRecords::readPresence(record, "m")->updatedAt);

    record.fields.erase("protocolVersion");
    // A missing version reads as 0 and does not refuse the presence, while missing candidates
    // below do.
    EXPECT_EQ(RendezvousRecords::readPresence(record, "m")->protocolVersion, 0);
    record.fields.erase("candidates");
    EXPECT_FALSE(RendezvousRecords::readPresence(record, "m"));
    // Starts from a complete record again, so the type is the only thing wrong with it.
    auto other = RendezvousRecords::presenceRecord(p);
    other.type = "ConnectRequest";
    EXPECT_FALSE(RendezvousRecords::readPresence(other, "m"));
}

// Two errors are equal when their kinds match and, for other(), their texts too. Setup issues are
// those the user or the build has to resolve; a busy store or a full quota is not one of them.
TEST(RemoteSignalingError, EqualityAndSetupIssues) {
    EXPECT_NE(RemoteSignalingError::other("a"), RemoteSignalingError::other("b"));
    EXPECT_EQ(RemoteSignalingError::network(), RemoteSignalingError::network());
    EXPECT_NE(RemoteSignalingError::network(), RemoteSignalingError::other(""));
    EXPECT_TRUE(RemoteSignalingError::entitlementMissing().isSetupIssue());
    EXPECT_TRUE(RemoteSignalingError::noAccount().isSetupIssue());
    EXPECT_TRUE(RemoteSignalingError::restricted().isSetupIssue());
    EXPECT_FALSE(RemoteSignalingError::temporarilyUnavailable().isSetupIssue());
    EXPECT_FALSE(RemoteSignalingError::quotaExceeded().isSetupIssue());
}
