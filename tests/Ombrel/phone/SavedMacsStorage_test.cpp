/*
 * Checks how a list of saved Macs is stored, read back and moved between key-value stores. The
 * list sits under one key, and connection facts recorded later sit under a second key until a load
 * merges them in memory and a save writes the merged list. The fixture tests look at both the
 * storage's answers and the raw data under those keys, so they also pin down which calls write.
 * The migration tests use pairs of separate stores, and the last test goes through a real file.
 */
#include "Ombrel/phone/SavedMacsStorage.hpp"

#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

namespace ombrel {
namespace {

// Passing a connection time also gives the record one wake address; without a time it has neither.
// The folding test relies on this to tell kept addresses from newly recorded ones.
SavedMac mac(std::string id, std::string name, std::optional<double> lastConnectedAt = std::nullopt) {
    SavedMac m;
    m.id = std::move(id);
    m.name = std::move(name);
    m.publicKey = Bytes(32, 3);
    m.hosts = {"192.0.2.10"};
    m.port = 47470;
    m.pairedAt = {10};
    if (lastConnectedAt) m.lastConnectedAt = ReferenceDate{*lastConnectedAt};
    if (lastConnectedAt) m.wakeAddresses = std::vector<std::string>{"aa:bb:cc:dd:ee:ff"};
    return m;
}

WallTime at(double referenceSeconds) { return ReferenceDate{referenceSeconds}.wallTime(); }

// GoogleTest builds a new fixture for each test, so each starts with an empty in-memory store.
struct Storage : ::testing::Test {
    std::shared_ptr<UserDefaults> defaults = UserDefaults::inMemory();
    // Must stay declared after defaults: members are initialized in declaration order, and this
    // one is built from that pointer.
    SavedMacsStorage storage{defaults};
};

TEST_F(Storage, RecordedFactsFoldInOnlyWhenNewer) {
    // A will get a fact of equal age, B has no connection time to compare with, and C will get a
    // fact one second newer.
    storage.save({mac("A", "Old A", 100), mac("B", "Old B"), mac("C", "Old C", 100)});
    storage.recordConnection("A", at(100), "Same time", std::nullopt);                // not newer: ignored
    // B was never connected, so a time of 50 counts as newer although it is below the others' 100.
    storage.recordConnection("B", at(50), "New B", std::vector<std::string>{"11:22:33:44:55:66"});
    storage.recordConnection("C", at(101), "New C", std::vector<std::string>{});        // empty: keeps its own
    // No saved record has this identifier, so the fact must not create one: the list still has
    // three entries below.
    storage.recordConnection("Z", at(500), "Nobody", std::nullopt);

    const auto loaded = storage.load();
    ASSERT_EQ(loaded.size(), 3u);
    EXPECT_EQ(loaded[0].name, "Old A");
    EXPECT_EQ(loaded[1].name, "New B");
    EXPECT_EQ(loaded[1].lastConnectedAt, ReferenceDate{50});
    EXPECT_EQ(loaded[1].wakeAddresses, std::vector<std::string>{"11:22:33:44:55:66"});
    EXPECT_EQ(loaded[2].name, "New C");
    EXPECT_EQ(loaded[2].wakeAddresses, std::vector<std::string>{"aa:bb:cc:dd:ee:ff"});
    EXPECT_TRUE(defaults->data(SavedMacsStorage::updatesKey)) << "load never writes";

    storage.save(loaded);
    EXPECT_FALSE(defaults->data(SavedMacsStorage::updatesKey)) << "a save clears the facts it folded in";
    EXPECT_EQ(storage.load(), loaded);
}

TEST_F(Storage, EmptyListIsStoredAsAnEmptyArrayAndEmptyTableLeavesTheKeyAlone) {
    storage.save({});
    EXPECT_EQ(toString(*defaults->data(SavedMacsStorage::listKey)), "[]");
    EXPECT_FALSE(defaults->data(SavedMacsStorage::updatesKey));
}

TEST_F(Storage, UndecodableDataReadsAsAbsentButOneBadEntryIsOnlySkipped) {
    defaults->setData(SavedMacsStorage::listKey, toBytes("not json"));
    EXPECT_TRUE(storage.load().empty());

    storage.save({mac("A", "Alpha"), mac("B", "Beta")});
    auto text = toString(*defaults->data(SavedMacsStorage::listKey));
    // The 12 characters replaced are the whole of "port":47470 with its quotes. The first match
    // belongs to A, so A's port becomes a string and A is skipped while B still loads.
    text.replace(text.find("\"port\":47470"), 12, "\"port\":\"x\"");
    defaults->setData(SavedMacsStorage::listKey, toBytes(text));
    const auto loaded = storage.load();
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(loaded[0].id, "B");
}

TEST_F(Storage, UpdateChangesOneRecordAndAnUnknownIdentifierWritesNothing) {
    storage.save({mac("A", "Alpha")});
    const auto before = defaults->data(SavedMacsStorage::listKey);
    // The returned list still holds one record, and the comparison below shows that the stored
    // bytes did not change.
    EXPECT_EQ(storage.update("nobody", [](SavedMac& m) { m.name = "x"; }).size(), 1u);
    EXPECT_EQ(defaults->data(SavedMacsStorage::listKey), before);

    const auto after = storage.update("A", [](SavedMac& m) { m.addExtraHost(*MacAddress::from("10.0.0.9")); });
    EXPECT_EQ(after[0].extraHosts, std::vector<std::string>{"10.0.0.9"});
    EXPECT_EQ(storage.mac("A")->extraHosts, std::vector<std::string>{"10.0.0.9"});
    // Identifiers match by exact case, so "a" does not find "A".
    EXPECT_FALSE(storage.mac("a"));
}

TEST(SavedMacsMigration, MovesTheListOnceAndOnlyTheList) {
    auto older = UserDefaults::inMemory();
    auto newer = UserDefaults::inMemory();
    // A store cannot be migrated into itself; the call reports that nothing moved.
    EXPECT_FALSE(SavedMacsStorage::migrate(*older, *older));

    SavedMacsStorage(older).save({mac("A", "Alpha")});
    SavedMacsStorage(older).recordConnection("A", at(5), "Alpha", std::nullopt);
    const auto data = older->data(SavedMacsStorage::listKey);
    EXPECT_TRUE(SavedMacsStorage::migrate(*older, *newer));
    EXPECT_EQ(newer->data(SavedMacsStorage::listKey), data);
    EXPECT_EQ(newer->boolean(SavedMacsStorage::migratedKey), true);
    EXPECT_FALSE(older->data(SavedMacsStorage::listKey));
    EXPECT_TRUE(older->data(SavedMacsStorage::updatesKey)) << "facts stay where they were";

    // Once migrated, nothing moves again.
    older->setData(SavedMacsStorage::listKey, *data);
    // The flag set in the newer store stops this call, not the lack of a list to move: the older
    // list was just put back and must still be there afterwards.
    EXPECT_FALSE(SavedMacsStorage::migrate(*older, *newer));
    EXPECT_TRUE(older->data(SavedMacsStorage::listKey));

    // A newer store that already has a list keeps it; the older list is dropped.
    auto third = UserDefaults::inMemory();
    third->setData(SavedMacsStorage::listKey, toBytes("[]"));
    // The result tells whether the list was moved, so it is false here even though the older list
    // is removed and the flag is set.
    EXPECT_FALSE(SavedMacsStorage::migrate(*older, *third));
    EXPECT_EQ(toString(*third->data(SavedMacsStorage::listKey)), "[]");
    EXPECT_FALSE(older->data(SavedMacsStorage::listKey));
    EXPECT_EQ(third->boolean(SavedMacsStorage::migratedKey), true);

    // Nothing to move: the flag is set all the same.
    auto fourth = UserDefaults::inMemory();
    EXPECT_FALSE(SavedMacsStorage::migrate(*UserDefaults::inMemory(), *fourth));
    EXPECT_EQ(fourth->boolean(SavedMacsStorage::migratedKey), true);
}

TEST(SavedMacsFileStore, TheFileIsPrivateAndSurvivesReopening) {
    testing::TemporaryFolder folder;
    SavedMacsStorage(UserDefaults::open("phone", folder.path())).save({mac("A", "Alpha")});
    struct stat st {};
    ASSERT_EQ(::stat((folder.path() / "phone.json").c_str(), &st), 0);
    // The mask drops the file type bits and leaves the permissions: read and write for the owner,
    // nothing for group or others.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // A second store opened on the same folder has to read the name from disk.
    EXPECT_EQ(SavedMacsStorage(UserDefaults::open("phone", folder.path())).load().at(0).name, "Alpha");
}

} // namespace
} // namespace ombrel
