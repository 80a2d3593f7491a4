#include "Ombrel/files/ByteCountFormat.hpp"
#include "Ombrel/files/FileTransfer.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace ombrel;

namespace {

struct NameCase {
    std::string offered;
    std::optional<std::string> saved;
};

} // namespace

TEST(FileTransferNames, SanitizedNameTable) {
    const std::string bell = "\x07";
    const NameCase cases[] = {
        // Only the last component survives, whatever the separator.
        {"../../notes.txt", "notes.txt"},
        {"/tmp/notes.txt", "notes.txt"},
        {"..\\..\\notes.txt", "notes.txt"},
        {"C:\\Users\\me\\notes.txt", "notes.txt"},
        {"dir/", "dir"},
        {"/", std::nullopt},
        {"\\", std::nullopt},
        {"", std::nullopt},
        // Leading dots and white space go in any mix; trailing spaces go, a trailing dot stays.
        {"...", std::nullopt},
        {". . .", std::nullopt},
        {"..", std::nullopt},
        {" . hidden file", "hidden file"},
        {".bashrc", "bashrc"},
        {"report.", "report."},
        {"report.txt   ", "report.txt"},
        {"\u3000wide space\u2029", "wide space"},
        // Colons become hyphens; controls and characters that disguise a name are dropped.
        {"a:b.txt", "a-b.txt"},
        {"invoice\u202Etxt.exe", "invoicetxt.exe"},
        {"a\u200Fb\u200Ec.txt", "abc.txt"},
        {"line\nfeed" + bell + ".txt", "linefeed.txt"},
        {"x\u061Cy\u200Bz\u2060\u2064\uFEFF\u2066\u2069.txt", "xyz.txt"},
        {"\u202E", std::nullopt},
        // Other characters are kept as they are.
        {"Ünïcødé 日本語 🙂.pdf", "Ünïcødé 日本語 🙂.pdf"},
        {"family \U0001F468\u200D\U0001F469\u200D\U0001F467 \u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645.jpg",
         "family \U0001F468\u200D\U0001F469\u200D\U0001F467 \u0645\u06CC\u200C\u062E\u0648\u0627\u0647\u0645.jpg"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileTransfer::sanitizedName(c.offered), c.saved) << "offered: " << c.offered;
    }
}

TEST(FileTransferNames, LongNamesAreCutToTwoHundredBytes) {
    // A short extension is kept and the stem makes room for it.
    const auto withPdf = FileTransfer::sanitizedName(std::string(296, 'a') + ".pdf");
    ASSERT_TRUE(withPdf);
    EXPECT_EQ(*withPdf, std::string(196, 'a') + ".pdf");

    // An extension above 20 bytes is not one: the whole name is cut.
    const std::string longExtension = std::string(224, 'b') + "." + std::string(25, 'e');
    ASSERT_EQ(longExtension.size(), 250u);
    EXPECT_EQ(FileTransfer::sanitizedName(longExtension), longExtension.substr(0, 200));

    // A character that straddles the limit goes whole, leaving the name shorter.
    EXPECT_EQ(FileTransfer::sanitizedName(std::string(199, 'a') + "é"), std::string(199, 'a'));
    // So does a base letter with its combining accent.
    EXPECT_EQ(FileTransfer::sanitizedName(std::string(198, 'a') + "e\u0301"), std::string(198, 'a'));
    // Exactly 200 bytes stays as it is.
    EXPECT_EQ(FileTransfer::sanitizedName(std::string(200, 'c')), std::string(200, 'c'));

    // One character longer than a whole name leaves nothing usable, not a bare ".pdf".
    std::string giant = "a";
    for (int i = 0; i < 150; ++i) giant += "\u0301";
    EXPECT_EQ(FileTransfer::sanitizedName(giant + ".pdf"), std::nullopt);
}

TEST(FileTransferNames, LongHostileNameIsCheap) {
    // A name as large as a control frame allows must not make cleaning quadratic.
    const std::string huge(1024 * 1024, 'x');
    EXPECT_EQ(FileTransfer::sanitizedName(huge + ".txt"), std::string(196, 'x') + ".txt");
}

TEST(FileTransferNames, NumberingAndExtensionSplit) {
    struct Case {
        std::string name;
        int attempt;
        std::string candidate;
    };
    const Case cases[] = {
        {"photo.jpg", 1, "photo.jpg"},
        {"photo.jpg", 0, "photo.jpg"},
        {"photo.jpg", 2, "photo 2.jpg"},
        {"photo.jpg", 1000, "photo 1000.jpg"},
        {"archive.tar.gz", 2, "archive.tar 2.gz"},
        {"README", 3, "README 3"},
        {"notes. old", 2, "notes. old 2"},
        {"report.", 2, "report. 2"},
        {".profile", 2, ".profile 2"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FileTransfer::numberedName(c.name, c.attempt), c.candidate) << c.name << " #" << c.attempt;
    }
    EXPECT_EQ(FileTransfer::splitExtension("a.b.c"), std::make_pair(std::string("a.b"), std::string("c")));
    EXPECT_EQ(FileTransfer::splitExtension("a.b c"), std::make_pair(std::string("a.b c"), std::string()));
}

TEST(FileTransferNames, ByteCountsReadAsPeopleExpect) {
    EXPECT_EQ(FileTransfer::sizeLimitText(), "4 GB");
    EXPECT_EQ(FileTransfer::tooLargeText(), "Too large to send (the limit is 4 GB).");

    struct Case {
        std::int64_t count;
        ByteCountStyle style;
        std::string text;
    };
    const Case cases[] = {
        {0, ByteCountStyle::file, "Zero kB"},
        {1, ByteCountStyle::file, "1 byte"},
        {512, ByteCountStyle::file, "512 bytes"},
        {999, ByteCountStyle::file, "1 kB"},
        {1'000, ByteCountStyle::memory, "1,000 bytes"},
        {1'023, ByteCountStyle::memory, "1 kB"},
        {13'400, ByteCountStyle::file, "13 kB"},
        {1'500'000, ByteCountStyle::file, "1.5 MB"},
        {999'960'000, ByteCountStyle::file, "1 GB"},
        {1'250'000'000, ByteCountStyle::file, "1.25 GB"},
        {5'000'000'000, ByteCountStyle::file, "5 GB"},
        {3'221'225'472, ByteCountStyle::memory, "3 GB"},
    };
    for (const auto& c : cases) EXPECT_EQ(formatByteCount(c.count, c.style), c.text) << c.count;
}
