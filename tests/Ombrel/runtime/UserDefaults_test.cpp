/*
 * Checks the settings store through its JSON document on disk: values are written, the document is
 * opened again, and the second object must read the same. Each test works in a directory of its
 * own, removed before and after. The tests also hold the store to its care for the file: private
 * permissions, no temporary files left over, and an unreadable document kept instead of lost.
 */
#include "Ombrel/runtime/UserDefaults.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

using namespace ombrel;
namespace fs = std::filesystem;

namespace {

class UserDefaultsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test name keep test processes running at the same time out of
        // each other's directory.
        dir_ = fs::temp_directory_path() / ("quorin-defaults-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
    }
    void TearDown() override { fs::remove_all(dir_); }
    fs::path dir_;
};

TEST_F(UserDefaultsTest, ValuesSurviveReopeningAndReadOnlyAsTheirOwnType) {
    {
        auto d = UserDefaults::open("org.quorin.test", dir_);
        d->setString("name", "Desk");
        d->setBoolean("flag", true);
        // INT64_MIN has no positive counterpart in 64 bits, so reading the digits first and
        // negating afterwards would overflow.
        d->setInteger("big", INT64_MIN);
        // The bytes 254 and 255 never occur in UTF-8, so the blob cannot stand in the document as
        // plain text.
        d->setData("blob", Bytes{0, 1, 254, 255});
        d->setNumber("ratio", 0.25);
    }
    auto d = UserDefaults::open("org.quorin.test", dir_);
    EXPECT_EQ(d->string("name"), "Desk");
    EXPECT_EQ(d->boolean("flag"), true);
    EXPECT_EQ(d->integer("big"), INT64_MIN);
    EXPECT_EQ(d->data("blob"), (Bytes{0, 1, 254, 255}));
    EXPECT_EQ(d->number("ratio"), 0.25);

    // A value of another type reads as absent, never converted.
    EXPECT_FALSE(d->boolean("name"));
    EXPECT_FALSE(d->string("flag"));
    EXPECT_FALSE(d->string("blob"));
    EXPECT_FALSE(d->integer("ratio"));
    EXPECT_FALSE(d->data("name"));
    EXPECT_FALSE(d->string("missing"));

    d->remove("name");
    // The first object is still open, so the second one sees the removal only because each change
    // is written at once and not on destruction.
    EXPECT_FALSE(UserDefaults::open("org.quorin.test", dir_)->string("name"));

    struct stat st {};
    ASSERT_EQ(::stat((dir_ / "org.quorin.test.json").c_str(), &st), 0);
    // The mask drops the file type bits from st_mode; 0600 lets the owner read and write and
    // nobody else.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No temporary file is left beside the document (the lock file is the only other one).
    for (const auto& entry : fs::directory_iterator(dir_)) {
        EXPECT_TRUE(entry.path().filename().string().rfind("org.quorin.test.", 0) == 0) << entry.path();
    }
}

TEST_F(UserDefaultsTest, UnreadableDocumentIsKeptAsideNotOverwritten) {
    fs::create_directories(dir_);
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // store opens it.
    std::ofstream(dir_ / "d.json") << "{\"trustedDevices\": [trunc";
    auto d = UserDefaults::open("d", dir_);
    EXPECT_FALSE(d->value("trustedDevices"));
    // This write creates a new d.json, the moment at which the old text would be lost if it had
    // not been moved aside.
    d->setBoolean("x", true);

    int aside = 0;
    for (const auto& e : fs::directory_iterator(dir_)) {
        if (e.path().filename().string().starts_with("d.json.unreadable-")) {
            ++aside;
            std::ifstream in(e.path());
            std::string text((std::istreambuf_iterator<char>(in)), {});
            EXPECT_EQ(text, "{\"trustedDevices\": [trunc");
        }
    }
    EXPECT_EQ(aside, 1);
    EXPECT_EQ(UserDefaults::open("d", dir_)->boolean("x"), true);
}

TEST_F(UserDefaultsTest, RefusesTextThatIsNotUtf8WithoutChangingAnything) {
    auto d = UserDefaults::open("d", dir_);
    d->setString("k", "good");
    // 0xff and 0xfe are not valid anywhere in UTF-8. The checks below look at the file and at the
    // object, since the text has to be refused before either of them changes.
    EXPECT_THROW(d->setString("k", std::string("\xff\xfe")), EncodingError);
    EXPECT_EQ(UserDefaults::open("d", dir_)->string("k"), "good");
    EXPECT_EQ(d->string("k"), "good");
}

TEST(UserDefaultsInMemory, WritesNothingToDisk) {
    auto d = UserDefaults::inMemory();
    d->setString("a", "b");
    EXPECT_EQ(d->string("a"), "b");
    EXPECT_FALSE(d->path());
}

} // namespace
