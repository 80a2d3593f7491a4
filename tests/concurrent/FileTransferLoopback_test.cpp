/*
 * Sends generated files from a phone to a host over a loopback connection and compares what lands
 * in the downloads folder with the source. Loopback ties together the two folders, the sending
 * phone and the receiving host. A file is created in the outgoing folder, sent under its own
 * transfer number, and followed through the event logs of both sides. Unfinished files have a
 * folder of their own inside the downloads, which must be empty again after transfers that were
 * saved, cancelled or cut off. The phone must be connected before the first send.
 */
#include "Ombrel/files/FileTransfer.hpp"
#include "support/FileTransferPeers.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <random>

using namespace ombrel;
using namespace ombrel::testing;
using namespace std::chrono_literals;

namespace {

#if defined(__SANITIZE_THREAD__)
constexpr std::uint64_t largeSize = 4'000'000; // the race detector slows every byte down
#elif defined(__SANITIZE_ADDRESS__) || !defined(NDEBUG)
constexpr std::uint64_t largeSize = 20'000'000; // so do the address checks of a debug build
#else
constexpr std::uint64_t largeSize = 200'000'000;
#endif

// A file of pseudo-random bytes, so that a misplaced chunk cannot go unnoticed.
std::filesystem::path makeFile(const TemporaryFolder& folder, const std::string& name, std::uint64_t size) {
    const auto path = folder / name;
    std::ofstream out(path, std::ios::binary);
    // Seeded with the size, so a given size yields the same content on every run.
    std::mt19937_64 random(size);
    std::vector<std::uint64_t> block(8192);
    for (std::uint64_t written = 0; written < size;) {
        for (auto& word : block) word = random();
        // The block holds 8,192 words of 8 bytes, 65,536 in all, and the last piece is cut to fit:
        // 100,000 bytes are written as 65,536 and 34,464. For size 0 the loop never runs and the
        // file stays empty.
        const auto n = std::min<std::uint64_t>(size - written, block.size() * sizeof(std::uint64_t));
        out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
        written += n;
    }
    return path;
}

bool sameBytes(const std::filesystem::path& a, const std::filesystem::path& b) {
    std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
    std::vector<char> bx(1 << 20), by(1 << 20);
    while (x && y) {
        x.read(bx.data(), static_cast<std::streamsize>(bx.size()));
        y.read(by.data(), static_cast<std::streamsize>(by.size()));
        // A short read at the end of a file still delivers its bytes, so the counts are compared
        // first and then only as many bytes as were read.
        if (x.gcount() != y.gcount() || !std::equal(bx.begin(), bx.begin() + x.gcount(), by.begin())) return false;
    }
    // The loop ends when a read comes up short. Both files must end in the same round, otherwise
    // one is longer.
    return !x && !y;
}

// The order of the members matters: the host is built from the downloads path and the phone's key,
// so both come before it. Destruction runs the other way, so the folders outlive the two ends that
// use them.
struct Loopback {
    TemporaryFolder outgoing{"outgoing"};
    TemporaryFolder downloads{"downloads"};
    FileSendingPhone phone;
    FileReceivingHost host{downloads.path(), phone.publicKey()};
    const std::filesystem::path parts = downloads / std::string(FileTransfer::partFolderName);

    bool connect() { return phone.connect(host.port(), host.publicKey()); }
};

} // namespace

TEST(FileTransferLoopback, FilesArriveByteExactWithPrivateModes) {
    Loopback loopback;
    ASSERT_TRUE(loopback.connect());
    // The sizes sit at the edges of the chunking: nothing, one byte, exactly one chunk, one byte
    // into a second chunk, and many chunks.
    const std::pair<const char*, std::uint64_t> files[] = {
        {"empty.bin", 0},
        {"one.bin", 1},
        {"chunk.bin", FileTransfer::chunkSize},
        {"chunk-and-one.bin", FileTransfer::chunkSize + 1},
        {"large.bin", largeSize},
    };
    std::uint32_t id = 1;
    for (const auto& [name, size] : files) {
        const auto source = makeFile(loopback.outgoing, name, size);
        loopback.phone.send(id, source);
        const auto end = loopback.phone.waitForEnd(id, 300s);
        ASSERT_TRUE(end) << name;
        EXPECT_EQ(*end, FileSender::Event(FileSender::Saved{id, name}));
        const auto saved = loopback.downloads / name;
        EXPECT_EQ(std::filesystem::file_size(saved), size);
        EXPECT_TRUE(sameBytes(source, saved)) << name;
        // Only the owner may read and write a saved file; the folder for unfinished ones is
        // checked below for the same privacy.
        EXPECT_EQ(fileMode(saved), 0600u);
        ++id;
    }
    EXPECT_EQ(fileMode(loopback.parts), 0700u);
    EXPECT_TRUE(folderEntries(loopback.parts).empty());

    // The same name again is numbered, the first file stays as it was.
    const auto again = makeFile(loopback.outgoing, "again.bin", 10);
    // Replaces the one-byte source from the loop with 10 bytes, so the sizes tell the old download
    // from the new one.
    std::filesystem::copy_file(again, loopback.outgoing / "one.bin", std::filesystem::copy_options::overwrite_existing);
    loopback.phone.send(id, loopback.outgoing / "one.bin");
    ASSERT_TRUE(loopback.phone.waitForEnd(id));
    // The loop used the numbers 1 to 5, so this transfer has number 6.
    EXPECT_EQ(*loopback.phone.waitForEnd(id), FileSender::Event(FileSender::Saved{id, "one 2.bin"}));
    EXPECT_EQ(std::filesystem::file_size(loopback.downloads / "one.bin"), 1u);
}

TEST(FileTransferLoopback, CancelledAndDroppedTransfersLeaveNoPartialFile) {
    Loopback loopback;
    ASSERT_TRUE(loopback.connect());
    // Large enough that the cancel and the close below strike while most of the file is still to
    // be sent.
    const auto big = makeFile(loopback.outgoing, "big.bin", 50'000'000);

    // Cancelled by the phone once the host is writing.
    loopback.phone.send(1, big);
    ASSERT_TRUE(loopback.phone.events().waitUntil([](const auto& events) {
        return std::any_of(events.begin(), events.end(),
                           [](const auto& e) { return std::holds_alternative<FileSender::Progress>(e); });
    }));
    loopback.phone.sender().cancel(1);
    // The cancel has to travel to the host, so the folder is looked at only after the host has
    // reported the end.
    ASSERT_TRUE(loopback.host.events().waitForCount(1));
    EXPECT_EQ(loopback.host.events().snapshot().back(), FileReceiver::Event(FileReceiver::Cancelled{}));
    EXPECT_TRUE(folderEntries(loopback.parts).empty());

    // The connection drops in the middle of a transfer.
    const auto progressSoFar = loopback.phone.events().size();
    loopback.phone.send(2, big);
    ASSERT_TRUE(loopback.phone.events().waitUntil([&](const auto& events) {
        return events.size() > progressSoFar + 2;
    }));
    loopback.phone.connection().close();
    ASSERT_TRUE(loopback.host.events().waitForCount(2));
    EXPECT_EQ(loopback.host.events().snapshot().back(), FileReceiver::Event(FileReceiver::Cancelled{}));
    EXPECT_TRUE(folderEntries(loopback.parts).empty());
    // Only the folder for unfinished files is left, so neither transfer was saved under its final
    // name.
    EXPECT_EQ(folderEntries(loopback.downloads.path()), (std::vector<std::string>{".Wintrel-incoming"}));
}
