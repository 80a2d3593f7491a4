/*
 * Checks what FileReceiver answers, and what it leaves on disk, when a volume is too small at the
 * offer or fills up later. onSmallVolume forks a child that mounts a small tmpfs and runs the
 * scenario there. The child sends its findings back as text through a pipe, since gtest checks
 * made in a child would not reach the parent. The test then compares the whole text at once, or
 * skips if the machine refuses the mount.
 */
#include "Ombrel/files/FileReceiver.hpp"

#include "Ombrel/files/FileTransfer.hpp"
#include "support/SimulatedClock.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

using namespace ombrel;
using namespace ombrel::testing;

namespace {

// Runs `scenario` in a child process that has a mount namespace of its own, with a tmpfs of
// `options` mounted on a fresh folder, and returns what the scenario wrote. The mount lives and
// dies with the child, so nothing leaks into the machine. "skip: ..." when mounting is refused.
std::string onSmallVolume(const char* options, const std::function<std::string(const std::filesystem::path&)>& scenario) {
    // Created before the fork so that both processes know the path. The child leaves through
    // _exit, which does not run this object's destructor, so cleaning up is left to the parent.
    TemporaryFolder mountPoint{"small-volume"};
    int pipeFDs[2];
    if (::pipe(pipeFDs) != 0) return "skip: pipe failed";
    const pid_t child = ::fork();
    if (child < 0) return "skip: fork failed";
    if (child == 0) {
        ::close(pipeFDs[0]);
        std::string out;
        // A new mount namespace starts as a copy whose mounts may still propagate to the original.
        // They are therefore made private first, and the || keeps the tmpfs from being mounted if
        // that fails.
        if (::unshare(CLONE_NEWNS) != 0) {
            out = std::string("skip: cannot make a mount namespace (") + std::strerror(errno) + ")";
        } else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
                   ::mount("tmpfs", mountPoint.path().c_str(), "tmpfs", 0, options) != 0) {
            out = std::string("skip: cannot mount a tmpfs (") + std::strerror(errno) + ")";
        } else {
            // An exception must not leave this block, or the child would unwind into its own copy
            // of the test runner. It becomes "error: " text, which fails the comparison in the
            // parent.
            try {
                out = scenario(mountPoint.path());
            } catch (const std::exception& error) {
                out = std::string("error: ") + error.what();
            }
        }
        const char* data = out.data();
        std::size_t left = out.size();
        while (left > 0) {
            // write may take less than it was given, so the loop moves on by the amount taken and
            // stops on an error.
            const ssize_t n = ::write(pipeFDs[1], data, left);
            if (n <= 0) break;
            data += n;
            left -= static_cast<std::size_t>(n);
        }
        ::_exit(0);
    }
    ::close(pipeFDs[1]);
    std::string result;
    char buffer[4096];
    // read returns 0 once no write end is open, which is why the parent closed its own first.
    // Draining the pipe before waitpid matters as well: a child with more text than the pipe holds
    // would block in write while the parent waited for it.
    for (ssize_t n; (n = ::read(pipeFDs[0], buffer, sizeof buffer)) > 0;) result.append(buffer, static_cast<std::size_t>(n));
    ::close(pipeFDs[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal counts as an error, not a skip, and its partial text is dropped.
    if (!WIFEXITED(status)) return "error: the child did not finish";
    return result;
}

// An empty list gives an empty string; "accepted" and "failed: x" give "accepted,failed: x".
std::string join(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& name : names) out += (out.empty() ? "" : ",") + name;
    return out;
}

// One transfer on simulated queues; reports the phone's answers, one per line.
struct Transfer {
    // Declared first and so destroyed last, after the receiver that runs on its queues.
    SimulatedClock clock;
    std::vector<std::string> answers;
    std::shared_ptr<FileReceiver> receiver;

    Transfer(const std::filesystem::path& downloads, std::uint64_t size) {
        // The callback captures this, so a Transfer must stay where it was built. Free space is
        // asked of the real volume, here the tmpfs.
        receiver = FileReceiver::make(
            FileOffer{1, "movie.mov", size}, downloads, &FileReceiver::volumeFreeSpace,
            [this](const ControlMessage& m) {
                // Progress messages match none of these three and are left out of the answers.
                if (std::holds_alternative<ControlMessage::FileAccepted>(m)) answers.push_back("accepted");
                if (auto* failed = std::get_if<ControlMessage::FileFailed>(&m)) answers.push_back("failed: " + failed->reason);
                if (auto* done = std::get_if<ControlMessage::FileDone>(&m)) answers.push_back("done: " + done->savedName);
            },
            clock.makeQueue("Ombrel.FileReceiver"));
        receiver->start(clock.makeQueue("main"), nullptr);
        // The offer is answered before the constructor returns, so the caller can change the
        // volume knowing that the space check is over.
        clock.runUntilIdle();
    }
};

} // namespace

TEST(FileReceiverDiskFull, BothSpaceTextsAndNoPartialFileLeft) {
    const std::string result = onSmallVolume("size=1m,mode=0755", [](const std::filesystem::path& downloads) {
        std::string out;
        // Too big for the volume: refused at the offer.
        {
            // The volume holds 1 MiB, 1,048,576 bytes. The answer counts in decimal units, hence
            // "2 MB needed, 1 MB free".
            Transfer transfer(downloads, 2'000'000);
            out += join(transfer.answers) + "\n";
        }
        // Fits at the offer, but something else fills the volume after acceptance.
        {
            Transfer transfer(downloads, 800'000);
            // At most 448,576 bytes are left after the filler, room for six whole chunks of 65,536
            // but not for a seventh.
            writeFile(downloads / "filler", std::string(600'000, 'f'));
            const Bytes chunk(FileTransfer::chunkSize, 0x5A);
            for (std::uint64_t offset = 0; offset < 800'000; offset += chunk.size()) {
                // Shortens the last chunk: the thirteenth starts at 786,432 and has 13,568 bytes.
                // The loop goes on after the failure, and the answers must still hold just one.
                const auto length = std::min<std::uint64_t>(chunk.size(), 800'000 - offset);
                transfer.receiver->write(offset, Bytes(chunk.begin(), chunk.begin() + static_cast<long>(length)));
            }
            transfer.receiver->finish();
            transfer.clock.runUntilIdle();
            out += join(transfer.answers) + "\n";
        }
        // Listed inside the child, because the parent cannot see this mount.
        out += "entries: " + join(folderEntries(downloads)) + "\n";
        out += "parts: " + join(folderEntries(downloads / std::string(FileTransfer::partFolderName))) + "\n";
        return out;
    });
    // Six characters make up "skip: ". Text starting with "error: " goes on to the comparison and
    // fails there.
    if (result.starts_with("skip: ")) GTEST_SKIP() << result.substr(6);
    EXPECT_EQ(result,
              "failed: Not enough space on the Mac: 2 MB needed, 1 MB free.\n"
              "accepted,failed: The Mac couldn't write the file (is the disk full?).\n"
              "entries: .Wintrel-incoming,filler\n"
              "parts: \n");
}
