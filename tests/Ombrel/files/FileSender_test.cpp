/*
 * Drives a FileSender from both sides: tests offer files and pass in the host's answers through
 * handle(), then compare the messages and events that come out. The fixture gathers messages in
 * one list and events in another. take() and takeEvents() run the simulated clock until idle
 * before emptying their list, so a comparison covers just what happened since the previous one.
 * Calls made between two of them are settled together, which several tests rely on. The window
 * arithmetic is also tested alone, on FileSendWindow.
 */
#include "Ombrel/files/FileSender.hpp"

#include "support/SimulatedClock.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace ombrel;
using namespace ombrel::testing;
using namespace std::chrono_literals;

namespace {

// One line per message, so whole exchanges compare as short lists.
std::string describe(const ControlMessage& message) {
    return std::visit(
        [](const auto& m) -> std::string {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, ControlMessage::FileOffer>) {
                return "offer " + std::to_string(m.offer.id) + " " + m.offer.name + " " + std::to_string(m.offer.size);
            } else if constexpr (std::is_same_v<M, ControlMessage::FileChunk>) {
                // Offset and length only: four bytes from offset 8 of file 1 read "chunk 1 @8+4".
                // The bytes themselves don't show, so a test that cares about them must look at
                // the message.
                return "chunk " + std::to_string(m.id) + " @" + std::to_string(m.offset) + "+" +
                       std::to_string(m.data.size());
            } else if constexpr (std::is_same_v<M, ControlMessage::FileEnd>) {
                return "end " + std::to_string(m.id);
            } else if constexpr (std::is_same_v<M, ControlMessage::FileCancel>) {
                return "cancel " + std::to_string(m.id);
            } else {
                // Any other kind still yields a line, so an unexpected message makes a list
                // comparison fail instead of vanishing.
                return "other";
            }
        },
        static_cast<const ControlMessage::variant&>(message));
}

using Lines = std::vector<std::string>;
using Events = std::vector<FileSender::Event>;

class FileSenderTest : public ::testing::Test {
protected:
    // Four-byte chunks keep files and windows small enough to read in a test.
    void make(std::uint64_t limit = 16, std::uint64_t inputLimit = 8, std::uint64_t chunk = 4) {
        sender = FileSender::make(clock.makeQueue(std::string(FileSender::queueLabel)),
                                  [this](const ControlMessage& m) { sent.push_back(m); },
                                  FileSender::Configuration{limit, inputLimit, chunk, 300ms});
        sender->setHandler(owner, [this](const FileSender::Event& e) { events.push_back(e); });
        clock.runUntilIdle();
    }

    // The alphabet repeats, so bytes out of place change the text, except for a shift by a
    // multiple of 26.
    std::filesystem::path file(const std::string& name, std::size_t size) {
        std::string contents;
        for (std::size_t i = 0; i < size; ++i) contents += static_cast<char>('a' + i % 26);
        writeFile(folder / name, contents);
        return folder / name;
    }

    void offer(std::uint32_t id, std::size_t size) {
        const std::string name = "f" + std::to_string(id);
        sender->offer(id, name, size, file(name, size));
    }

    // Runs what is due and returns the messages sent since the last call.
    Lines take() {
        clock.runUntilIdle();
        Lines lines;
        for (const auto& m : sent) lines.push_back(describe(m));
        sent.clear();
        return lines;
    }
    Events takeEvents() {
        clock.runUntilIdle();
        return std::exchange(events, {});
    }

    void receive(ControlMessage message) { sender->handle(std::move(message)); }
    void accept(std::uint32_t id) { receive(ControlMessage::FileAccepted{id}); }
    void progress(std::uint32_t id, std::uint64_t received) { receive(ControlMessage::FileProgress{id, received}); }

    // Declaration order counts: owner is made from clock, and destruction in reverse order lets go
    // of sender before the lists its callbacks write to.
    SimulatedClock clock;
    QueuePtr owner = clock.makeQueue("owner");
    TemporaryFolder folder{"file-sender"};
    std::vector<ControlMessage> sent;
    Events events;
    std::shared_ptr<FileSender> sender;
};

} // namespace

TEST(FileSendWindow, ChunkLengthsAndAcknowledgements) {
    FileSendWindow window(10, 4);
    EXPECT_EQ(window.nextChunkLength(4), 4u);
    // Ten bytes remain, so the next chunk is a full four; with room for three it waits rather than
    // being cut shorter.
    EXPECT_EQ(window.nextChunkLength(3), std::nullopt);
    window.markSent(8);
    EXPECT_EQ(window.nextChunkLength(2), 2u); // the short last chunk
    EXPECT_FALSE(window.acknowledge(9));      // more than was sent
    EXPECT_TRUE(window.acknowledge(8));
    EXPECT_TRUE(window.acknowledge(8));       // the same total again is fine
    EXPECT_FALSE(window.acknowledge(7));      // going backwards is not
    FileSendWindow expected(10, 4);
    // Both refused totals, 9 and 7, must have left the window as it was: 8 sent, 8 acknowledged.
    expected.sent = expected.acknowledged = 8;
    EXPECT_EQ(window, expected);
    window.markSent(2);
    EXPECT_TRUE(window.allSent());
    EXPECT_EQ(window.nextChunkLength(100), std::nullopt);
}

TEST_F(FileSenderTest, WholeTransferKeepsTheWindowAndEndsWithoutWaitingForAcknowledgement) {
    make(/*limit*/ 8);
    const auto path = file("notes.txt", 13);
    sender->offer(1, "notes.txt", 13, path);
    EXPECT_EQ(take(), (Lines{"offer 1 notes.txt 13"}));
    EXPECT_TRUE(takeEvents().empty());

    accept(1);
    EXPECT_EQ(take(), (Lines{"chunk 1 @0+4", "chunk 1 @4+4"}));
    progress(1, 4);
    EXPECT_EQ(take(), (Lines{"chunk 1 @8+4"}));
    progress(1, 8);
    // With 12 sent and 8 acknowledged, 4 bytes are on the way, so the last byte fits and the end
    // follows at once, although bytes 8 to 12 are still unacknowledged.
    EXPECT_EQ(take(), (Lines{"chunk 1 @12+1", "end 1"}));
    progress(1, 13);
    receive(ControlMessage::FileDone{1, "notes 2.txt"});
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(takeEvents(), (Events{FileSender::Accepted{1}, FileSender::Progress{1, 4}, FileSender::Progress{1, 8},
                                    FileSender::Progress{1, 13}, FileSender::Saved{1, "notes 2.txt"}}));

    // The chunks carry the file's bytes in order.
    std::string joined;
    sender->offer(2, "again", 13, path);
    accept(2);
    clock.runUntilIdle();
    // Two rounds carry the 13 bytes: 0 to 7, then 8 to 12; the others find nothing more.
    // progress() runs while the loop is still reading sent, so the loop depends on new chunks
    // being sent only once the clock runs.
    for (int round = 0; round < 4; ++round) {
        for (const auto& m : sent) {
            if (auto* chunk = std::get_if<ControlMessage::FileChunk>(&m)) {
                joined += toString(chunk->data);
                progress(2, chunk->offset + chunk->data.size());
            }
        }
        sent.clear();
        clock.runUntilIdle();
    }
    EXPECT_EQ(joined, readFile(path));
}

TEST_F(FileSenderTest, ZeroByteFileEndsAtOnceOnAcceptance) {
    make();
    offer(1, 0);
    EXPECT_EQ(take(), (Lines{"offer 1 f1 0"}));
    accept(1);
    EXPECT_EQ(take(), (Lines{"end 1"}));
    accept(1); // a repeated acceptance changes nothing
    EXPECT_TRUE(take().empty());
    EXPECT_EQ(takeEvents(), (Events{FileSender::Accepted{1}}));
}

TEST_F(FileSenderTest, OfferChecks) {
    make();
    offer(1, 4);
    offer(1, 8); // the id is in use: ignored, no event
    EXPECT_EQ(take(), (Lines{"offer 1 f1 4"}));
    EXPECT_TRUE(takeEvents().empty());

    const auto small = file("small", 1);
    // The file holds one byte, so this also shows that the declared size isn't held against the
    // file at the time of the offer.
    sender->offer(2, "limit", FileTransfer::maxFileSize, small); // exactly 4 GiB may be offered
    sender->offer(3, "over", FileTransfer::maxFileSize + 1, small);
    sender->offer(4, "missing", 1, folder / "does-not-exist");
    EXPECT_EQ(take(), (Lines{"offer 2 limit 4294967296"}));
    // The refused files reach the handler alone; the host hears nothing of them.
    EXPECT_EQ(takeEvents(), (Events{FileSender::Failed{3, "Too large to send (the limit is 4 GB)."},
                                    FileSender::Failed{4, "Couldn't read the file."}}));
}

TEST_F(FileSenderTest, FilesTakeTurnsAndALaterFileJoinsAfterAcceptance) {
    make(/*limit*/ 32); // eight chunks
    offer(1, 40);
    offer(2, 40);
    offer(3, 40);
    take();
    accept(1);
    accept(2);
    // The first acceptance alone fills the window with file 1; later chunks alternate.
    EXPECT_EQ(take(), (Lines{"chunk 1 @0+4", "chunk 1 @4+4", "chunk 1 @8+4", "chunk 1 @12+4", "chunk 1 @16+4",
                             "chunk 1 @20+4", "chunk 1 @24+4", "chunk 1 @28+4"}));
    // Frees 16 bytes, four chunks. File 2 goes first, and file 1's last 8 bytes take two of the
    // turns, which leaves 24 bytes of file 1 and 8 of file 2 on the way: 32 again.
    progress(1, 16);
    EXPECT_EQ(take(), (Lines{"chunk 2 @0+4", "chunk 1 @32+4", "chunk 2 @4+4", "chunk 1 @36+4", "end 1"}));
    accept(3);
    // All of file 1 is acknowledged, so 24 bytes come free: three chunks each for files 2 and 3,
    // which puts 20 + 12 = 32 bytes on the way.
    progress(1, 40);
    EXPECT_EQ(take(), (Lines{"chunk 2 @8+4", "chunk 3 @0+4", "chunk 2 @12+4", "chunk 3 @4+4", "chunk 2 @16+4",
                             "chunk 3 @8+4"}));
}

TEST_F(FileSenderTest, ShortLastChunkOfAnotherFileFillsRoomAFullChunkCannot) {
    make(/*limit*/ 8);
    offer(1, 12);
    offer(2, 6);
    take();
    accept(1);
    EXPECT_EQ(take(), (Lines{"chunk 1 @0+4", "chunk 1 @4+4"}));
    accept(2);
    progress(1, 4);
    EXPECT_EQ(take(), (Lines{"chunk 2 @0+4"}));
    progress(1, 7); // three bytes free: no full chunk fits, file 2's last two bytes do
    EXPECT_EQ(take(), (Lines{"chunk 2 @4+2", "end 2"}));
}

TEST_F(FileSenderTest, ProgressReportsAreChecked) {
    make(/*limit*/ 8);
    offer(1, 20);
    offer(2, 20);
    take();
    progress(1, 0); // not accepted yet: ignored
    accept(1);
    take();
    progress(1, 0); // equal to what is acknowledged: valid
    progress(1, 9); // more than was sent
    EXPECT_EQ(take(), (Lines{"cancel 1"}));
    EXPECT_EQ(takeEvents(), (Events{FileSender::Accepted{1}, FileSender::Progress{1, 0},
                                    FileSender::Failed{1, "The Mac reported an invalid transfer state."}}));
    // The other file is untouched and its window reopens.
    accept(2);
    // Two chunks fill the whole limit of 8, so the failed file's unacknowledged bytes no longer
    // count.
    EXPECT_EQ(take(), (Lines{"chunk 2 @0+4", "chunk 2 @4+4"}));
}

TEST_F(FileSenderTest, HostAnswersEndOffersEvenBeforeAcceptance) {
    make();
    offer(1, 4);
    offer(2, 4);
    offer(3, 4);
    take();
    receive(ControlMessage::FileDone{1, "f1"});
    receive(ControlMessage::FileFailed{2, "The Mac is already receiving 2 files."});
    receive(ControlMessage::FileFailed{2, "again"}); // the id is gone now
    receive(ControlMessage::FileAccepted{9});       // never offered
    accept(3);
    EXPECT_EQ(take(), (Lines{"chunk 3 @0+4", "end 3"}));
    EXPECT_EQ(takeEvents(), (Events{FileSender::Saved{1, "f1"},
                                    FileSender::Failed{2, "The Mac is already receiving 2 files."},
                                    FileSender::Accepted{3}}));
}

TEST_F(FileSenderTest, FileThatShrinksOrGrowsIsCancelledNotEnded) {
    // The limit exceeds the 24 bytes offered in all, so nothing waits for an acknowledgement and
    // each file runs to its end in order of acceptance.
    make(/*limit*/ 64);
    const auto shrinking = file("shrinking", 12);
    const auto growing = file("growing", 6);
    const auto steady = file("steady", 6);
    sender->offer(1, "shrinking", 12, shrinking);
    sender->offer(2, "growing", 6, growing);
    sender->offer(3, "steady", 6, steady);
    take();
    // Both sizes change after the offer. The shrunken file has 2 bytes where the second chunk
    // wants 4, and fails there; the grown one sends its 6 declared bytes and then fails because a
    // seventh exists, so the cancel takes the place of the end.
    std::filesystem::resize_file(shrinking, 6);
    std::filesystem::resize_file(growing, 7);
    accept(1);
    accept(2);
    accept(3);
    EXPECT_EQ(take(), (Lines{"chunk 1 @0+4", "cancel 1", "chunk 2 @0+4", "chunk 2 @4+2", "cancel 2", "chunk 3 @0+4",
                             "chunk 3 @4+2", "end 3"}));
    const std::string changed = "The file couldn't be read or changed while it was being sent.";
    EXPECT_EQ(takeEvents(), (Events{FileSender::Accepted{1}, FileSender::Failed{1, changed}, FileSender::Accepted{2},
                                    FileSender::Failed{2, changed}, FileSender::Accepted{3}}));
}

TEST_F(FileSenderTest, RecentInputShrinksTheWindowUntilTheHoldEnds) {
    make(/*limit*/ 16, /*inputLimit*/ 8);
    offer(1, 64);
    take();
    sender->noteUserInput();
    accept(1);
    EXPECT_EQ(take(), (Lines{"chunk 1 @0+4", "chunk 1 @4+4"}));
    // Input every 0.1 s keeps the hold going: acknowledgements refill only the small window.
    clock.advance(100ms);
    sender->noteUserInput();
    progress(1, 8);
    EXPECT_EQ(take(), (Lines{"chunk 1 @8+4", "chunk 1 @12+4"}));
    clock.advance(100ms);
    sender->noteUserInput();
    // Repeats the old total: 16 sent less 8 acknowledged is still the small limit of 8, so nothing
    // may go out.
    progress(1, 8);
    clock.advance(100ms);
    sender->noteUserInput();
    EXPECT_TRUE(take().empty());
    // The last input came at 300 ms, so the hold runs to 600 ms; this stops at 599.
    clock.advance(299ms);
    EXPECT_TRUE(take().empty());
    clock.advance(1ms); // 0.3 s after the last input: one pump with the full window
    // The end of the hold sends by itself, without a new acknowledgement: 8 bytes on the way leave
    // 8 of the full 16.
    EXPECT_EQ(take(), (Lines{"chunk 1 @16+4", "chunk 1 @20+4"}));
    EXPECT_EQ(clock.pendingCount(), 0u);
}

TEST_F(FileSenderTest, CancelTellsTheHostAndLetsOthersGoOn) {
    make(/*limit*/ 8);
    offer(1, 20);
    offer(2, 20);
    take();
    accept(1);
    accept(2);
    take();
    sender->cancel(1);
    sender->cancel(7); // unknown: nothing
    // File 1 held the whole window, so file 2 can start only because the cancel gives those 8
    // bytes back.
    EXPECT_EQ(take(), (Lines{"cancel 1", "chunk 2 @0+4", "chunk 2 @4+4"}));
    // The caller's own cancel brings no event.
    EXPECT_EQ(takeEvents(), (Events{FileSender::Accepted{1}, FileSender::Accepted{2}}));
}

TEST_F(FileSenderTest, AfterCloseNothingIsSentOrReported) {
    make();
    offer(1, 8);
    take();
    sender->close();
    // File 1 was offered before the close, so this acceptance would otherwise start its first
    // chunk.
    accept(1);
    offer(2, 4);
    sender->cancel(1);
    sender->noteUserInput();
    receive(ControlMessage::FileDone{1, "f1"});
    EXPECT_TRUE(take().empty());
    EXPECT_TRUE(takeEvents().empty());
}
