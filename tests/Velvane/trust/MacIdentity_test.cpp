/*
 * MacIdentity::loadOrCreate is run against a fake secret store that counts writes and can be told
 * to fail. The tests separate three situations: no key yet, which creates and writes one; a key
 * that is unusable or can't be read, which is an error; and a write that fails, which still yields
 * a key.
 */
#include "Velvane/trust/MacIdentity.hpp"

#include "support/FakeSecretStore.hpp"

#include <gtest/gtest.h>

using namespace velvane;

TEST(MacIdentity, CreatesOnceThenLoadsTheSameKey) {
    FakeSecretStore store;
    const auto first = MacIdentity::loadOrCreate(store);
    EXPECT_EQ(store.writes, 1);
    // Checked first because operator[] on the next line would insert an empty item if the key were
    // missing.
    ASSERT_EQ(store.items.count("static-key"), 1u);
    const auto& raw = store.items["static-key"];
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), first.rawPrivateKey().begin(), first.rawPrivateKey().end()));

    const auto second = MacIdentity::loadOrCreate(store);
    EXPECT_EQ(second, first);
    EXPECT_EQ(store.writes, 1) << "a valid key is never written again";
}

TEST(MacIdentity, AnUnreadableKeyIsReportedAndLeftAlone) {
    FakeSecretStore store;
    store.items["static-key"] = ombrel::SecretBytes(31, 9);
    EXPECT_THROW(MacIdentity::loadOrCreate(store), MacIdentityError);
    // The bad value must stay as it was. Writing a new key over it would change the identity that
    // paired phones know.
    EXPECT_EQ(store.items["static-key"], ombrel::SecretBytes(31, 9));

    store.items.clear();
    store.failRead = true;
    try {
        MacIdentity::loadOrCreate(store);
        FAIL() << "a store that cannot be read must not give a new key";
    } catch (const MacIdentityError& error) {
        EXPECT_NE(std::string(error.what()).find("locked"), std::string::npos) << error.what();
    }
    EXPECT_EQ(store.writes, 0);
}

TEST(MacIdentity, AFailedWriteStillGivesAKeyForTheRun) {
    FakeSecretStore store;
    store.failWrite = true;
    EXPECT_NO_THROW(MacIdentity::loadOrCreate(store));
    // Since nothing was stored, the next loadOrCreate on this store would make a different key.
    EXPECT_TRUE(store.items.empty());
}
