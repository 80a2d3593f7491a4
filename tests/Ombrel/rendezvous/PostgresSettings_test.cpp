/*
 * Exercises the Postgres side on its own, calling static functions on values built in the test. A
 * service file written to a temporary folder is parsed into an entry, and entries built by hand
 * are turned into connection settings, where the kind of host decides how strictly the server's
 * certificate is checked. The rest covers which names a record database accepts and how typed
 * fields pass through their JSON text and back.
 */
#include "Ombrel/rendezvous/PostgresConnection.hpp"
#include "Ombrel/rendezvous/PostgresRecordDatabase.hpp"
#include "Ombrel/rendezvous/RecordFieldCoding.hpp"

#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace ombrel;

namespace {

// Returns the first match, and a marker that tells a missing key from one with an empty value.
std::string setting(const std::vector<std::pair<std::string, std::string>>& all, const std::string& key) {
    for (const auto& [k, v] : all) {
        if (k == key) return v;
    }
    return "<absent>";
}

} // namespace

TEST(RendezvousServiceEntry, ReadsTheNamedSectionOnly) {
    ombrel::testing::TemporaryFolder folder;
    const std::string path = (folder.path() / "pg_service.conf").string();
    // The section appears twice and the first one wins, so "ignored" must not replace the host.
    // Blanks around "=" are dropped.
    std::ofstream(path) << "# comment\n[other]\nhost=/elsewhere\n[rendezvous]\nhost = db.example.org\nport=5433\n"
                           "sslmode=disable\n\n[rendezvous]\nhost=ignored\n";
    auto entry = RendezvousServiceEntry::read(path, "rendezvous");
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->settings.at("host"), "db.example.org");
    EXPECT_EQ(entry->settings.at("port"), "5433");
    EXPECT_FALSE(RendezvousServiceEntry::read(path, "missing"));
    EXPECT_FALSE(RendezvousServiceEntry::read((folder.path() / "absent.conf").string(), "rendezvous"));
}

TEST(RendezvousServiceEntry, CertificatesAreVerifiedOffALocalSocket) {
    struct Case {
        std::map<std::string, std::string> settings;
        bool local;
    };
    // A host list is local only if each part is a socket path, so "/a,db.example.org" is not. A
    // hostaddr makes even a socket path remote.
    const std::vector<Case> cases = {
        {{{"host", "/run/postgresql"}}, true},
        {{{"host", "@abstract"}}, true},
        {{{"host", "/a,/b"}}, true},
        {{{"host", "/a,db.example.org"}}, false},
        {{{"host", "db.example.org"}, {"sslmode", "disable"}}, false},
        {{{"host", "127.0.0.1"}, {"sslmode", "prefer"}}, false},
        {{{"host", "/run/postgresql"}, {"hostaddr", "192.0.2.1"}}, false},
    };
    for (const auto& c : cases) {
        RendezvousServiceEntry entry{"rendezvous", c.settings};
        EXPECT_EQ(entry.isLocalSocket(), c.local) << c.settings.begin()->second;
        auto settings = PostgresConnection::connectionSettings(entry, std::string("alice"));
        // A weaker sslmode in the entry, such as disable or prefer, must be overridden for remote
        // hosts.
        if (!c.local) {
            EXPECT_EQ(setting(settings, "sslmode"), "verify-full");
        }
        EXPECT_EQ(setting(settings, "user"), "alice");
    }
}

TEST(PostgresRecordDatabase, NamesMustBeIdentifiers) {
    EXPECT_TRUE(PostgresRecordDatabase::isValidName("0F4E1C2A-1B2C-4D3E-8F90-0123456789AB"));
    EXPECT_TRUE(PostgresRecordDatabase::isValidName("Quorin"));
    EXPECT_TRUE(PostgresRecordDatabase::isValidName("quorin-connect-requests"));
    // Hyphens pass above, but underscores, quotes and non-ASCII letters do not.
    for (std::string bad : {"", "a b", "a'b", "a\"b", "a;b", "a/b", "ä", "a_b"}) {
        EXPECT_FALSE(PostgresRecordDatabase::isValidName(bad)) << bad;
    }
    EXPECT_FALSE(PostgresRecordDatabase::isValidName(std::string(65, 'a')));
}

TEST(RecordFieldCoding, EveryTypeReadsBackAsItself) {
    std::map<std::string, RecordValue> fields{
        {"s", std::string("text \"quoted\"")},
        {"i", std::int64_t{-1}},
        {"d", 2.5},
        {"t", RecordFieldCoding::fromMicroseconds(1'800'000'000'123'456)},
        {"b", Bytes{0, 1, 255}},
        {"l", std::vector<std::string>{"1.2.3.4:5", "[::1]:6"}},
    };
    EXPECT_EQ(RecordFieldCoding::decode(RecordFieldCoding::encode(fields)), fields);
    EXPECT_FALSE(RecordFieldCoding::decode("not json"));
    EXPECT_FALSE(RecordFieldCoding::decode("[1]"));
    // Bad fields are dropped one by one: an unknown type, text under "int" and undecodable bytes
    // go, leaving only "s". Text that is no JSON object fails as a whole.
    auto partial = RecordFieldCoding::decode(R"({"x":{"unknown":1},"y":{"int":"no"},"z":{"bytes":"!!"},"s":{"string":"ok"}})");
    ASSERT_TRUE(partial);
    EXPECT_EQ(partial->size(), 1u);
}
