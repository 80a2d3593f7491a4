/*
 * Exercises the file-backed secret store against a real folder, both directly and through
 * MacIdentity, which keeps its key there. The tests look at the disk as well as at the returned
 * values: modes, file size, folder entries and link targets. The fixture makes a fresh home for
 * each test, and the secrets folder below it does not exist until something is stored.
 */
#include "Velvane/platform/linux/FileSecretStore.hpp"
#include "Velvane/trust/MacIdentity.hpp"

#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace velvane;
using namespace ombrel::testing;
namespace fs = std::filesystem;

namespace {

class FileSecretStoreTest : public ::testing::Test {
protected:
    // The order of these three fields matters: folder is built from home and keyFile from folder,
    // and members are initialised in the order they are declared.
    TemporaryFolder home{"quorin-secrets"};
    fs::path folder = home / ".local/share/quorin/secrets";
    fs::path keyFile = folder / "org.quorin.Velvane.identity.static-key";

    // Gives a new store object on the same folder, as a restarted program would have.
    FileSecretStore launch() const { return FileSecretStore(folder, std::string(MacIdentity::defaultService)); }
};

TEST_F(FileSecretStoreTest, TwoLaunchesGiveTheSameKeyInPrivateFiles) {
    auto first = launch();
    const auto a = MacIdentity::loadOrCreate(first);
    EXPECT_EQ(fileMode(folder), 0700u);
    EXPECT_EQ(fileMode(keyFile), 0600u);
    EXPECT_EQ(fs::file_size(keyFile), 32u);

    auto second = launch();
    EXPECT_EQ(MacIdentity::loadOrCreate(second), a);
    EXPECT_EQ(folderEntries(folder), std::vector<std::string>{keyFile.filename().string()}) << "no temporary left";
}

TEST_F(FileSecretStoreTest, ADamagedKeyIsReportedAndNotOverwritten) {
    auto store = launch();
    store.store("static-key", ombrel::Bytes(32, 1));
    // Five bytes where a key has 32. The load must fail rather than make a new key, which would
    // silently change the identity.
    writeFile(keyFile, "short");
    EXPECT_THROW(MacIdentity::loadOrCreate(store), MacIdentityError);
    EXPECT_EQ(readFile(keyFile), "short");
}

TEST_F(FileSecretStoreTest, LooseModesAreRefusedOnceAndRepaired) {
    struct Case {
        fs::path path;
        unsigned loose;
        unsigned repaired;
    };
    // 0644 lets others read the key and 0620 lets the group write it; both must come back as 0600.
    const std::vector<Case> cases = {{folder, 0755, 0700}, {keyFile, 0644, 0600}, {keyFile, 0620, 0600}};
    for (const auto& c : cases) {
        auto store = launch();
        store.store("static-key", ombrel::Bytes(32, 3));
        ASSERT_EQ(::chmod(c.path.c_str(), c.loose), 0);
        // The first load throws yet tightens the mode, so the second load below succeeds with the
        // stored bytes unchanged.
        EXPECT_THROW(store.load("static-key"), SecretStoreError) << c.path << " " << std::oct << c.loose;
        EXPECT_EQ(fileMode(c.path), c.repaired);
        EXPECT_EQ(store.load("static-key"), ombrel::SecretBytes(32, 3));
    }
}

TEST_F(FileSecretStoreTest, LinksAreNeverFollowed) {
    auto store = launch();
    EXPECT_EQ(store.load("static-key"), std::nullopt) << "no folder yet is no item";
    store.store("static-key", ombrel::Bytes(32, 4));
    const fs::path elsewhere = home / "elsewhere";
    writeFile(elsewhere, std::string(32, 'x'));
    fs::remove(keyFile);
    fs::create_symlink(elsewhere, keyFile);
    EXPECT_THROW(store.load("static-key"), SecretStoreError);
    // Storing replaces the link itself, never the file it points at.
    store.store("static-key", ombrel::Bytes(32, 5));
    EXPECT_EQ(readFile(elsewhere), std::string(32, 'x'));
    EXPECT_EQ(store.load("static-key"), ombrel::SecretBytes(32, 5));

    // A linked folder is refused.
    const fs::path other = home / "other";
    fs::create_directory(other);
    // The store is constructed before the link exists, so the refusal has to come when the folder
    // is used.
    FileSecretStore linked(home / "linked", "svc");
    fs::create_directory_symlink(other, home / "linked");
    EXPECT_THROW(linked.load("static-key"), SecretStoreError);
    EXPECT_THROW(linked.store("static-key", ombrel::Bytes(32, 6)), SecretStoreError);
    // Still empty, so the refused store wrote nothing through the link before it threw.
    EXPECT_TRUE(folderEntries(other).empty());
}

} // namespace
