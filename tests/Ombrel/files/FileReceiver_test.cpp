/*
 * Drives FileReceiver through whole transfers and checks the messages sent to the phone, the
 * events given to the owner and the files on disk. The fixture puts the receiver on simulated
 * queues, so a test makes an offer with start(), sends bytes with write() or deliver(), and reads
 * results with take() and takeEvents(), which first run the clock until it is idle. The files are
 * real, in a temporary Downloads folder. The last two tests call static functions and need no
 * fixture.
 */
#include "Ombrel/files/FileReceiver.hpp"

#include "Ombrel/files/FileTransfer.hpp"
#include "support/SimulatedClock.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

using namespace ombrel;
using namespace ombrel::testing;

namespace {

// Flattens a message to one line, such as "progress 1 65536", so that a test can compare a whole
// conversation, order included, in one step. A type not expected here shows up as "other" and is
// not lost.
std::string describe(const ControlMessage& message) {
    return std::visit(
        [](const auto& m) -> std::string {
            using M = std::decay_t<decltype(m)>;
            // if constexpr is needed because the lambda is compiled for each message type, and
            // fields such as received or savedName exist in just some of them.
            if constexpr (std::is_same_v<M, ControlMessage::FileAccepted>) {
                return "accepted " + std::to_string(m.id);
            } else if constexpr (std::is_same_v<M, ControlMessage::FileProgress>) {
                return "progress " + std::to_string(m.id) + " " + std::to_string(m.received);
            } else if constexpr (std::is_same_v<M, ControlMessage::FileDone>) {
                return "done " + std::to_string(m.id) + " " + m.savedName;
            } else if constexpr (std::is_same_v<M, ControlMessage::FileFailed>) {
                return "failed " + std::to_string(m.id) + " " + m.reason;
            } else {
                return "other";
            }
        },
        static_cast<const ControlMessage::variant&>(message));
}

using Lines = std::vector<std::string>;
using Events = std::vector<FileReceiver::Event>;
const std::string partFolder(FileTransfer::partFolderName);

// Collects everything the receivers of one test report. Running the clock can add to both logs,
// whichever of take() and takeEvents() ran it, and each of the two empties its own log alone.
class FileReceiverTest : public ::testing::Test {
protected:
    std::shared_ptr<FileReceiver> start(std::string name, std::uint64_t size,
                                        FileReceiver::FreeSpace freeSpace = nullptr, QueuePtr saveQueue = nullptr) {
        // Ids count up from 1 within a test, and a refused offer uses one up too, so the id in an
        // expected line tells which start() it belongs to.
        auto receiver = FileReceiver::make(FileOffer{nextID++, std::move(name), size}, downloads.path(),
                                           std::move(freeSpace),
                                           [this](const ControlMessage& m) { sent.push_back(describe(m)); },
                                           clock.makeQueue(std::string(FileReceiver::queueLabel)), std::move(saveQueue));
        receiver->start(owner, [this](const FileReceiver::Event& e) { events.push_back(e); });
        return receiver;
    }

    // Sends `contents` in chunks of at most one protocol chunk and ends the transfer.
    void deliver(FileReceiver& receiver, const std::string& contents) {
        // 65,537 bytes go out as 65,536 at offset 0 and 1 at offset 65,536. Empty contents send no
        // chunk, just the end.
        for (std::size_t offset = 0; offset < contents.size(); offset += FileTransfer::chunkSize) {
            receiver.write(offset, toBytes(std::string_view(contents).substr(offset, FileTransfer::chunkSize)));
        }
        receiver.finish();
    }

    Lines take() {
        clock.runUntilIdle();
        // Leaves the log empty, so the next check sees new lines only.
        return std::exchange(sent, {});
    }
    Events takeEvents() {
        clock.runUntilIdle();
        return std::exchange(events, {});
    }
    // Everything in Downloads but the part folder, and everything in the part folder.
    std::vector<std::string> saved() {
        auto names = folderEntries(downloads.path());
        std::erase(names, partFolder);
        return names;
    }
    std::vector<std::string> parts() { return folderEntries(downloads / partFolder); }

    // Has to come before owner, whose initializer already uses it.
    SimulatedClock clock;
    QueuePtr owner = clock.makeQueue("main");
    TemporaryFolder downloads{"downloads"};
    std::uint32_t nextID = 1;
    Lines sent;
    Events events;
};

} // namespace

TEST_F(FileReceiverTest, SavesUnderTheCleanedNameWithPrivateModes) {
    // One byte more than a chunk forces a second write.
    std::string contents(FileTransfer::chunkSize + 1, '\0');
    // Stepping by 7 gives neighbouring bytes different values and runs through all 256 of them,
    // zero included, so lost, shifted or text-converted bytes would show.
    for (std::size_t i = 0; i < contents.size(); ++i) contents[i] = static_cast<char>(i * 7);
    auto receiver = start("../../notes.txt", contents.size());
    EXPECT_EQ(take(), (Lines{"accepted 1"}));
    // The part file exists from acceptance on, before any byte has come.
    EXPECT_EQ(parts().size(), 1u);
    EXPECT_EQ(fileMode(downloads / partFolder), 0700u);
    EXPECT_EQ(fileMode(downloads / partFolder / parts()[0]), 0600u);
    EXPECT_TRUE(parts()[0].ends_with(".part"));
    EXPECT_TRUE(saved().empty()); // nothing shows under a real name before the end

    deliver(*receiver, contents);
    // Progress gives the running total, not the size of the chunk: 65,536, then 65,537.
    EXPECT_EQ(take(), (Lines{"progress 1 65536", "progress 1 65537", "done 1 notes.txt"}));
    EXPECT_EQ(takeEvents(), (Events{FileReceiver::Saved{downloads / "notes.txt"}}));
    EXPECT_EQ(readFile(downloads / "notes.txt"), contents);
    EXPECT_EQ(fileMode(downloads / "notes.txt"), 0600u);
    EXPECT_TRUE(parts().empty());

    char mark[128] = {};
    // getxattr returns a length and adds no terminator, so the string below is built from that
    // length. The skip comes this late so that the checks above still count on a file system
    // without such attributes.
    const auto length = ::getxattr((downloads / "notes.txt").c_str(), "user.quorin.quarantine", mark, sizeof mark);
    if (length < 0 && errno == ENOTSUP) GTEST_SKIP() << "no extended attributes on this file system";
    ASSERT_GT(length, 0);
    EXPECT_TRUE(std::string(mark, static_cast<std::size_t>(length)).starts_with("Quorin;20")) << mark;

    // Finished is final.
    receiver->cancel();
    receiver->finish();
    // In an open transfer, a byte past the offered size would fail as out of step. Here it must
    // bring neither a message nor an event.
    receiver->write(contents.size(), toBytes("x"));
    EXPECT_TRUE(take().empty());
    EXPECT_TRUE(takeEvents().empty());
}

TEST_F(FileReceiverTest, EmptyFileAndEmptyChunk) {
    auto empty = start("empty.bin", 0);
    empty->write(0, {}); // an empty chunk at the right offset writes nothing and is still answered
    // Zero bytes received equals zero offered, so the end saves the file and does not report it as
    // incomplete.
    empty->finish();
    EXPECT_EQ(take(), (Lines{"accepted 1", "progress 1 0", "done 1 empty.bin"}));
    EXPECT_EQ(readFile(downloads / "empty.bin"), "");
}

TEST_F(FileReceiverTest, TakenNamesAreNumberedAndNeverReplaced) {
    writeFile(downloads / "photo.jpg", "first");
    writeFile(downloads / "photo 2.jpg", "second");
    // std::filesystem::exists follows links and would call this name free, so the receiver has to
    // notice the link itself.
    std::filesystem::create_symlink(downloads / "nowhere", downloads / "photo 3.jpg"); // a dangling link is taken too
    // The plain name is tried first and numbering starts at 2. With "photo.jpg", 2 and 3 taken,
    // the file lands on 4.
    auto photo = start("photo.jpg", 5);
    deliver(*photo, "third");
    // Here the number goes at the very end, as in "notes. old 3": " old" after the dot is not
    // treated as an extension.
    auto notes = start("notes. old", 1);
    deliver(*notes, "n");
    writeFile(downloads / "notes. old 2", "taken meanwhile");
    auto again = start("notes. old", 1);
    // Runs the queues without emptying the log, so the lines of all three transfers are compared
    // together below.
    clock.runUntilIdle();
    deliver(*again, "m");
    EXPECT_EQ(take(), (Lines{"accepted 1", "progress 1 5", "done 1 photo 4.jpg", "accepted 2", "progress 2 1",
                             "done 2 notes. old", "accepted 3", "progress 3 1", "done 3 notes. old 3"}));
    EXPECT_EQ(readFile(downloads / "photo.jpg"), "first");
    EXPECT_EQ(readFile(downloads / "photo 2.jpg"), "second");
    EXPECT_TRUE(std::filesystem::is_symlink(downloads / "photo 3.jpg"));
    // Writing through the dangling link would have created its target.
    EXPECT_FALSE(std::filesystem::exists(downloads / "nowhere"));
    EXPECT_EQ(readFile(downloads / "photo 4.jpg"), "third");
    EXPECT_EQ(readFile(downloads / "notes. old 2"), "taken meanwhile");
}

TEST_F(FileReceiverTest, AllThousandNamesTakenFailsWithoutLeavingThePart) {
    writeFile(downloads / "a.txt", "0");
    // The plain name and the numbers 2 to 1000 make 1000 taken names, as many as the receiver will
    // try.
    for (int n = 2; n <= FileTransfer::maxNameAttempts; ++n) {
        writeFile(downloads / FileTransfer::numberedName("a.txt", n), "0");
    }
    auto receiver = start("a.txt", 1);
    deliver(*receiver, "1");
    // Names are looked for at the end, so the offer is accepted and all bytes arrive before this
    // failure.
    EXPECT_EQ(take(), (Lines{"accepted 1", "progress 1 1", "failed 1 The Mac couldn't save the file."}));
    EXPECT_EQ(takeEvents(), (Events{FileReceiver::Failed{"The Mac couldn't save the file."}}));
    EXPECT_TRUE(parts().empty());
    EXPECT_EQ(saved().size(), 1000u);
}

TEST_F(FileReceiverTest, OfferChecks) {
    struct Case {
        std::string name;
        std::uint64_t size;
        // What the free-space function reports; nullopt means that the volume gave no answer.
        std::optional<std::int64_t> free;
        std::string answer;
    };
    // The rows sit on the edges. One byte over the size limit is refused and the limit itself
    // accepted, and free space equal to the size is enough. The row with 0 bytes free still gets
    // the size text, so the limit is checked before the space.
    const Case cases[] = {
        {"/", 1, std::nullopt, "failed The file name isn't valid."},
        {" . ", 1, std::nullopt, "failed The file name isn't valid."},
        {"big.iso", FileTransfer::maxFileSize + 1, std::nullopt, "failed Too large to send (the limit is 4 GB)."},
        {"big.iso", 1'500'000, 100, "failed Not enough space on the Mac: 1.5 MB needed, 100 bytes free."},
        {"big.iso", 5'000'000'000 - 1, 0, "failed Too large to send (the limit is 4 GB)."},
        {"fits.iso", 1'500'000, 1'500'000, "accepted"},
        {"limit.iso", FileTransfer::maxFileSize, std::nullopt, "accepted"}, // a volume with no answer lets it through
        {"odd.iso", 10, -1, "accepted"},                                    // nor does a negative answer stop it
    };
    for (const auto& c : cases) {
        // Stands in for the volume and also checks that the receiver asks about Downloads itself.
        auto receiver = start(c.name, c.size, [&](const std::filesystem::path& folder) {
            EXPECT_EQ(folder, downloads.path());
            return c.free;
        });
        const auto lines = take();
        // Has to stop the test on a mismatch, since lines[0] is read below.
        ASSERT_EQ(lines.size(), 1u);
        const std::string id = std::to_string(receiver->id());
        const bool accepted = c.answer == "accepted";
        // Puts the id into the expected text: substr(6) drops "failed" and keeps the space, giving
        // "failed 1 The file name isn't valid." for the first row.
        EXPECT_EQ(lines[0], accepted ? c.answer + " " + id : "failed " + id + c.answer.substr(6)) << c.name;
        // Accepted offers hold a part file. Cancelling removes it, so the folder can be checked as
        // empty after the loop.
        receiver->cancel();
        clock.runUntilIdle();
    }
    EXPECT_TRUE(parts().empty());
    EXPECT_TRUE(saved().empty());
}

TEST_F(FileReceiverTest, PartFolderMustBeARealFolder) {
    // A plain file of that name: every offer fails.
    writeFile(downloads / partFolder, "in the way");
    // The returned receiver is not kept, yet its answer still arrives.
    start("a.txt", 1);
    EXPECT_EQ(take(), (Lines{"failed 1 The Mac couldn't create the file in Downloads."}));
    EXPECT_EQ(takeEvents(), (Events{FileReceiver::Failed{"The Mac couldn't create the file in Downloads."}}));

    // A link to a folder elsewhere is refused, not followed.
    std::filesystem::remove(downloads / partFolder);
    TemporaryFolder elsewhere{"elsewhere"};
    std::filesystem::create_directory_symlink(elsewhere.path(), downloads / partFolder);
    start("b.txt", 1);
    EXPECT_EQ(take(), (Lines{"failed 2 The Mac couldn't create the file in Downloads."}));
    // Shows that the refusal came before anything was created behind the link.
    EXPECT_TRUE(folderEntries(elsewhere.path()).empty());

    // A real folder left wider by someone else is narrowed again.
    std::filesystem::remove(downloads / partFolder);
    // The remove above took away the link, not the folder it points to, which frees the name for a
    // real folder.
    std::filesystem::create_directory(downloads / partFolder);
    std::filesystem::permissions(downloads / partFolder, std::filesystem::perms::all);
    auto ok = start("c.txt", 1);
    EXPECT_EQ(take(), (Lines{"accepted 3"}));
    EXPECT_EQ(fileMode(downloads / partFolder), 0700u);

    // A destination that does not exist.
    auto missing = FileReceiver::make(FileOffer{9, "d.txt", 1}, downloads / "missing", nullptr,
                                      [this](const ControlMessage& m) { sent.push_back(describe(m)); },
                                      clock.makeQueue("Ombrel.FileReceiver"));
    // Built by hand because start() offers into Downloads only. Without an event handler, the
    // message to the phone is the sole report.
    missing->start(owner, nullptr);
    EXPECT_EQ(take(), (Lines{"failed 9 The Mac couldn't create the file in Downloads."}));
}

TEST_F(FileReceiverTest, ChunksOutOfStepFailAndRemoveThePart) {
    struct Case {
        std::uint64_t offset;
        std::size_t length;
    };
    // Each row is sent after 4 good bytes of a 100-byte offer, when the one right offset is 4. The
    // last row has the right offset but would end at 101.
    const Case cases[] = {
        {0, 4},                            // repeats the first chunk's offset
        {8, 4},                            // skips ahead
        {4, FileTransfer::chunkSize + 1},  // longer than a chunk may be
        {4, 97},                           // past the offered size
    };
    for (const auto& c : cases) {
        auto receiver = start("x.bin", 100);
        receiver->write(0, Bytes(4, 1));
        receiver->write(c.offset, Bytes(c.length, 2));
        // On its own this chunk would be in step and complete the file, as 4 + 96 is 100. It must
        // be ignored because the failure is final.
        receiver->write(4, Bytes(96, 3)); // later chunks and the end do nothing
        receiver->finish();
        const auto id = std::to_string(receiver->id());
        EXPECT_EQ(take(), (Lines{"accepted " + id, "progress " + id + " 4",
                                 "failed " + id + " The transfer got out of step."}))
            << c.offset << "+" << c.length;
        EXPECT_EQ(takeEvents(), (Events{FileReceiver::Failed{"The transfer got out of step."}}));
        EXPECT_TRUE(parts().empty());
    }
    EXPECT_TRUE(saved().empty());
}

TEST_F(FileReceiverTest, IncompleteCancelledAndDroppedTransfersLeaveNothing) {
    // Five of ten bytes arrive, so the end finds the file short.
    auto incomplete = start("short.txt", 10);
    incomplete->write(0, toBytes("12345"));
    incomplete->finish();
    EXPECT_EQ(take(), (Lines{"accepted 1", "progress 1 5", "failed 1 The file arrived incomplete."}));

    auto cancelled = start("gone.txt", 10);
    cancelled->write(0, toBytes("12345"));
    cancelled->cancel();
    // A second cancel must not add a second Cancelled event.
    cancelled->cancel();
    EXPECT_EQ(take(), (Lines{"accepted 2", "progress 2 5"})); // nothing is sent for a cancel
    // The events were not taken after the first transfer, so both outcomes are here, in order.
    EXPECT_EQ(takeEvents(),
              (Events{FileReceiver::Failed{"The file arrived incomplete."}, FileReceiver::Cancelled{}}));

    // An owner that lets go of a receiver mid-transfer leaves no partial file either.
    auto dropped = start("dropped.txt", 10);
    dropped->write(0, toBytes("12345"));
    // Lets the part file come into being first; otherwise its absence after the drop would prove
    // nothing.
    clock.runUntilIdle();
    EXPECT_EQ(parts().size(), 1u);
    // The clock is not run between this and the check, so the part must be gone as soon as the
    // last reference is.
    dropped.reset();
    EXPECT_TRUE(parts().empty());
    EXPECT_TRUE(saved().empty());
}

TEST_F(FileReceiverTest, SavingRunsOnTheSaveQueueAndOutlastsACancel) {
    // Its own clock holds the save back until the test lets it run.
    SimulatedClock savingClock;
    // savingClock is declared before the receiver and so outlives it, along with the queue made
    // from it.
    auto receiver = start("big.bin", 5, nullptr, savingClock.makeQueue("saving"));
    deliver(*receiver, "12345");
    // The end has been asked for, but no "done" appears while the save is held back.
    EXPECT_EQ(take(), (Lines{"accepted 1", "progress 1 5"}));
    EXPECT_TRUE(saved().empty());

    // The phone's session ends while the file is being synced: every byte has come and the end was
    // asked for, so the file is still saved.
    receiver->cancel();
    receiver->write(5, toBytes("6"));
    EXPECT_EQ(take(), Lines{});
    EXPECT_EQ(takeEvents(), Events{});

    // take() runs the fixture's clock alone, so the save needs this run of its own.
    savingClock.runUntilIdle();
    EXPECT_EQ(take(), (Lines{"done 1 big.bin"}));
    EXPECT_EQ(takeEvents(), (Events{FileReceiver::Saved{downloads / "big.bin"}}));
    EXPECT_EQ(readFile(downloads / "big.bin"), "12345");
    EXPECT_TRUE(parts().empty());
}

TEST(FileReceiverStaleParts, EmptiesThePartFolderWithoutFollowingLinks) {
    TemporaryFolder downloads{"downloads"};
    TemporaryFolder elsewhere{"elsewhere"};
    writeFile(elsewhere / "keep.txt", "keep");
    const auto parts = downloads / partFolder;
    // Also creates the part folder itself, as no receiver has made one here.
    std::filesystem::create_directories(parts / "nested" / "deeper");
    writeFile(parts / "A.part", "stale");
    writeFile(parts / ".hidden", "stale");
    writeFile(parts / "nested" / "deeper" / "B.part", "stale");
    // Clearing the folder must delete this link and not go into it; keep.txt would be lost
    // otherwise.
    std::filesystem::create_directory_symlink(elsewhere.path(), parts / "link");
    writeFile(downloads / "saved.txt", "mine");

    FileReceiver::removeStaleParts(downloads.path());
    EXPECT_TRUE(folderEntries(parts).empty());
    // The part folder stays, now empty, and the saved file beside it is untouched.
    EXPECT_EQ(folderEntries(downloads.path()), (std::vector<std::string>{partFolder, "saved.txt"}));
    EXPECT_EQ(readFile(elsewhere / "keep.txt"), "keep");

    // A part folder that is a link is left alone, and so is what it points at.
    std::filesystem::remove(parts);
    // The remove above works on an empty folder only, so it relies on the clearing just checked.
    std::filesystem::create_directory_symlink(elsewhere.path(), parts);
    FileReceiver::removeStaleParts(downloads.path());
    EXPECT_EQ(readFile(elsewhere / "keep.txt"), "keep");
    FileReceiver::removeStaleParts(downloads / "missing"); // nothing to do, nothing thrown
}

TEST(FileReceiverFreeSpace, AnswersForARealFolderAndNothingForAMissingOne) {
    TemporaryFolder folder{"space"};
    const auto free = FileReceiver::volumeFreeSpace(folder.path());
    // Stops the test if there is no answer, since the next line reads the value.
    ASSERT_TRUE(free);
    EXPECT_GT(*free, 0);
    // No answer differs from 0: OfferChecks shows that an offer passes without an answer, while
    // too little free space refuses it.
    EXPECT_EQ(FileReceiver::volumeFreeSpace(folder / "missing"), std::nullopt);
}
