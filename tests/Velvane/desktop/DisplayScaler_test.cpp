/*
 * Checks how displays are switched to another mode and given back, using fake display modes and a
 * real journal file in a temporary folder. apply() takes the whole set of displays that should be
 * switched: it switches those newly in the set and restores those no longer in it. Each change is
 * recorded in the journal before the switch, so a scaler built later on the same file can undo
 * what a killed run left behind. A failed switch is remembered for the mode it failed in and not
 * tried again until that mode changes or clearFailures() is called. The last tests exercise the
 * journal alone.
 */
#include "Velvane/desktop/DisplayScaler.hpp"

#include "support/FakeDisplayModes.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace velvane {
namespace {

using testing::FakeDisplayModes;
using Set = DisplayScaling::DisplaySet;

// A mode as the desktop describes it: w x h pixels are told as w/2 x h/2 points at w x h pixels.
DisplayMode pixels(std::uint64_t id, std::int64_t w, std::int64_t h, double hz = 60) {
    return {id, {w / 2, h / 2, w, h, hz, true}};
}

// These four share one shape, 16:9, so each can stand in for another on the same display. The
// numbers are the mode IDs.
const DisplayMode k2560 = pixels(1, 2560, 1440);
const DisplayMode k1920 = pixels(2, 1920, 1080);
const DisplayMode k1600 = pixels(3, 1600, 900);
const DisplayMode k1280 = pixels(4, 1280, 720);

class DisplayScalerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The current mode comes first, then the modes the display offers. Display 7 starts at
        // 2560 x 1440 and display 8 at 1920 x 1080.
        modes_->displays[7] = {k2560, {k2560, k1920, k1600, k1280}};
        modes_->displays[8] = {k1920, {k1920, k1600, k1280}};
    }
    // Each scaler gets a new journal object on the same path, while the fake displays are shared.
    // Building a second one therefore acts like the next start of the program.
    std::unique_ptr<DisplayScaler> makeScaler() {
        return std::make_unique<DisplayScaler>(modes_, DisplayModeJournal(journalPath()));
    }
    std::filesystem::path journalPath() const { return folder_ / "state" / "display-modes.json"; }
    // Reads the file anew, so the tests see what is on disk and not what the scaler holds in
    // memory.
    DisplayModeJournal::Changes journaled() const { return DisplayModeJournal(journalPath()).load(); }

    ombrel::testing::TemporaryFolder folder_;
    std::shared_ptr<FakeDisplayModes> modes_ = std::make_shared<FakeDisplayModes>();
};

TEST_F(DisplayScalerTest, SwitchesToTheChosenModeRecordsItFirstAndGivesItBack) {
    auto scaler = makeScaler();
    // Tells what apply() would touch, without switching anything.
    EXPECT_EQ(scaler->affectedDisplays({7}), Set{7});
    EXPECT_EQ(scaler->apply({7}), Set{7});
    EXPECT_EQ(modes_->currentMode(7), k1920);
    // The record holds the original mode first and the applied one second. Both are needed: the
    // first to go back to, the second to recognise that the display is still as the scaler left
    // it.
    EXPECT_EQ(journaled(), (DisplayModeJournal::Changes{{7, {k2560, k1920}}}));

    // Applying the same set again changes nothing.
    EXPECT_TRUE(scaler->affectedDisplays({7}).empty());
    EXPECT_TRUE(scaler->apply({7}).empty());
    EXPECT_EQ(modes_->switches.size(), 1u);

    // An empty set asks for each changed display back.
    EXPECT_EQ(scaler->affectedDisplays({}), Set{7});
    EXPECT_EQ(scaler->apply({}), Set{7});
    EXPECT_EQ(modes_->currentMode(7), k2560);
    // With no change left to record, the file itself goes.
    EXPECT_FALSE(std::filesystem::exists(journalPath()));
    EXPECT_TRUE(scaler->changedDisplays().empty());
}

TEST_F(DisplayScalerTest, AModeTheUserChoseMeanwhileIsLeftAlone) {
    auto scaler = makeScaler();
    scaler->apply({7});
    // The display was switched to k1920 and now shows k1600, so it no longer matches the recorded
    // applied mode. Restoring k2560 would override the user's choice.
    modes_->displays[7].current = k1600;
    EXPECT_EQ(scaler->affectedDisplays({}), Set{7}); // counted, although apply only forgets it
    EXPECT_TRUE(scaler->apply({}).empty());
    EXPECT_EQ(modes_->currentMode(7), k1600);
    EXPECT_EQ(modes_->switches.size(), 1u);
    EXPECT_TRUE(scaler->changedDisplays().empty());
    EXPECT_TRUE(journaled().empty());
}

TEST_F(DisplayScalerTest, DisplaysWithoutALargerModeAreNeverAffected) {
    // 1920 x 1200 is 8:5 and 1024 x 768 is 4:3, so the second is no candidate. The 1440 x 900
    // added further down is 8:5 again and is taken.
    modes_->displays[9] = {pixels(5, 1920, 1200), {pixels(5, 1920, 1200), pixels(6, 1024, 768)}}; // no mode of its shape
    modes_->displays[10] = {k2560, {}};
    modes_->displays[10].modesUnreadable = true;
    modes_->displays[11] = {std::nullopt, {k2560, k1920}}; // shows nothing
    auto scaler = makeScaler();
    EXPECT_TRUE(scaler->affectedDisplays({9, 10, 11, 12}).empty());
    EXPECT_TRUE(scaler->apply({9, 10, 11, 12}).empty());
    EXPECT_TRUE(modes_->switches.empty());
    // No memo either: a display that later offers a mode is switched at once.
    modes_->displays[9].modes.push_back(pixels(7, 1440, 900));
    EXPECT_EQ(scaler->apply({9}), Set{9});
}

TEST_F(DisplayScalerTest, AFailedSwitchIsNotRetriedUntilTheModeOrTheSettingChanges) {
    struct Case {
        const char* name;
        ModeSwitchOutcome failure;
        // The step that ends the memo, run after the failed attempt.
        void (*allowRetry)(FakeDisplayModes&, DisplayScaler&);
    };
    // The first case keeps 2560 x 1440 and changes only the ID and the rate to 75 Hz; that already
    // counts as another mode.
    const Case cases[] = {
        {"refused, then the user changes the mode", ModeSwitchOutcome::refused(3),
         [](FakeDisplayModes& m, DisplayScaler&) { m.displays[7].current = pixels(9, 2560, 1440, 75); }},
        {"not started, then the memo is cleared", ModeSwitchOutcome::notStarted(),
         [](FakeDisplayModes&, DisplayScaler& s) { s.clearFailures(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one fixture, so the displays are put back to their starting modes by
        // hand.
        SetUp();
        modes_->switches.clear();
        auto scaler = makeScaler();
        // One prepared outcome, used up by the first switch. That is display 7's; display 8 then
        // succeeds, so one failure does not hold up the others.
        modes_->nextOutcomes = {c.failure};
        EXPECT_TRUE(scaler->apply({7, 8}).contains(8));
        EXPECT_FALSE(scaler->changedDisplays().contains(7));
        EXPECT_FALSE(journaled().contains(7)); // the record made before the attempt is withdrawn
        const auto tried = modes_->switches.size();

        EXPECT_TRUE(scaler->affectedDisplays({7, 8}).empty());
        EXPECT_TRUE(scaler->apply({7, 8}).empty());
        EXPECT_EQ(modes_->switches.size(), tried);

        c.allowRetry(*modes_, *scaler);
        // Display 8 is switched already, so only 7 is left to do.
        EXPECT_EQ(scaler->affectedDisplays({7, 8}), Set{7});
        EXPECT_EQ(scaler->apply({7, 8}), Set{7});
        scaler->restoreAll();
    }
}

TEST_F(DisplayScalerTest, ARefusedRestoreKeepsTheChangeUntilItCanBeGivenBack) {
    auto scaler = makeScaler();
    scaler->apply({7});
    modes_->nextOutcomes = {ModeSwitchOutcome::refused(1)};
    EXPECT_TRUE(scaler->apply({}).empty());
    EXPECT_EQ(scaler->changedDisplays(), Set{7});
    // The record has to outlive the refusal, or the original mode would be lost if the program
    // ended now.
    EXPECT_TRUE(journaled().contains(7));
    EXPECT_TRUE(scaler->affectedDisplays({}).empty()); // memo matches the current mode
    scaler->clearFailures();
    EXPECT_EQ(scaler->apply({}), Set{7});
    EXPECT_EQ(modes_->currentMode(7), k2560);
}

TEST_F(DisplayScalerTest, ADisconnectedDisplayKeepsItsRecordUntilItReturns) {
    auto scaler = makeScaler();
    scaler->apply({7});
    // Showing nothing is neither a choice by the user nor a failure. The record stays, no memo is
    // made, and the restore works as soon as the display is back, without clearFailures().
    modes_->displays[7].current.reset();
    EXPECT_TRUE(scaler->apply({}).empty());
    EXPECT_EQ(scaler->changedDisplays(), Set{7});
    modes_->displays[7].current = k1920;
    EXPECT_EQ(scaler->apply({}), Set{7});
    EXPECT_EQ(modes_->currentMode(7), k2560);
}

TEST_F(DisplayScalerTest, RestoreAllAtExitTriesEvenDisplaysThatFailedBefore) {
    auto scaler = makeScaler();
    scaler->apply({7, 8});
    modes_->nextOutcomes = {ModeSwitchOutcome::refused(1)};
    scaler->apply({8}); // 7's restore refused: memo
    // Ignores the memo: at exit there is no later chance to give display 7 back.
    scaler->restoreAll();
    EXPECT_EQ(modes_->currentMode(7), k2560);
    EXPECT_EQ(modes_->currentMode(8), k1920);
    EXPECT_TRUE(scaler->changedDisplays().empty());
    EXPECT_FALSE(std::filesystem::exists(journalPath()));
}

TEST_F(DisplayScalerTest, DestroyingTheScalerGivesTheDisplaysBack) {
    // The temporary scaler is destroyed at the end of this statement, so the restore has happened
    // before the next line looks.
    makeScaler()->apply({7});
    EXPECT_EQ(modes_->currentMode(7), k2560);
}

TEST_F(DisplayScalerTest, TheNextStartGivesBackWhatAKilledRunLeftSwitched) {
    struct Case {
        const char* name;
        std::optional<DisplayMode> currentAtStart;
        std::optional<DisplayMode> expectedAfter;
        bool keptInJournal;
    };
    const Case cases[] = {
        {"still in the applied mode: restored", k1920, k2560, false},
        {"changed by the user since: left alone", k1280, k1280, false},
        {"showing nothing: kept for later", std::nullopt, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // What a run killed right after switching leaves: the record, and the display as switched.
        ASSERT_TRUE(DisplayModeJournal(journalPath()).save({{7, {k2560, k1920}}}));
        modes_->displays[7].current = c.currentAtStart;
        // Building the scaler is the whole recovery; no call to apply() is needed.
        auto scaler = makeScaler();
        EXPECT_EQ(modes_->currentMode(7), c.expectedAfter);
        EXPECT_EQ(journaled().contains(7), c.keptInJournal);
        EXPECT_EQ(scaler->changedDisplays().contains(7), c.keptInJournal);
        // Destroyed before the file is removed, so that nothing it does on the way out can reach
        // the next case's journal.
        scaler.reset();
        std::filesystem::remove(journalPath());
    }
}

TEST_F(DisplayScalerTest, NoSwitchWhenTheRecordCannotBeWritten) {
    // A file where the state folder should be: nothing can be written below it.
    ombrel::testing::writeFile(folder_ / "state", "not a folder");
    auto scaler = makeScaler();
    EXPECT_TRUE(scaler->apply({7}).empty());
    // The record comes before the switch, so a failed save means the display is not touched. A
    // switch without a record could not be undone after a crash.
    EXPECT_TRUE(modes_->switches.empty());
    EXPECT_EQ(modes_->currentMode(7), k2560);
    EXPECT_TRUE(scaler->affectedDisplays({7}).empty()); // remembered as failed in this mode
}

TEST_F(DisplayScalerTest, WithoutDisplayModesNothingIsEverAffected) {
    // Without a display service each call must be harmless, restoreAll() and the destructor
    // included.
    DisplayScaler scaler(nullptr, DisplayModeJournal(journalPath()));
    EXPECT_TRUE(scaler.affectedDisplays({1}).empty());
    EXPECT_TRUE(scaler.apply({1}).empty());
    scaler.restoreAll();
}

TEST(DisplayModeJournalTest, AnUnreadableFileIsMovedAsideAndReadsEmpty) {
    ombrel::testing::TemporaryFolder folder;
    const auto path = folder / "display-modes.json";
    // Three ways to be unreadable: not JSON at all, JSON with an entry that is not valid, and JSON
    // whose "changes" is not a list.
    for (const char* text : {"{not json", R"({"changes":[{"display":-1}]})", R"({"changes":7})"}) {
        SCOPED_TRACE(text);
        ombrel::testing::writeFile(path, text);
        EXPECT_TRUE(DisplayModeJournal(path).load().empty());
        EXPECT_FALSE(std::filesystem::exists(path));
        // Clears away the file that was moved aside, so each text starts in an empty folder.
        std::filesystem::remove_all(folder.path());
        std::filesystem::create_directories(folder.path());
    }
}

TEST(DisplayModeJournalTest, RoundTripsTheModesExactly) {
    ombrel::testing::TemporaryFolder folder;
    DisplayModeJournal journal(folder / "sub" / "display-modes.json");
    // Values that a careless format would damage: the largest 32-bit display ID, a mode ID of 40
    // bits, and rates that need full double precision. Written with six digits, 60.0000001 would
    // come back as 60 and the mode would no longer compare equal.
    const DisplayModeJournal::Changes changes{
        {4294967295u, {{0xffffffffffULL, {1280, 720, 2560, 1440, 59.951214599609375, true}}, pixels(2, 1920, 1080, 0)}},
        {3, {pixels(3, 1366, 768, 60.0000001), pixels(4, 1024, 576)}},
    };
    ASSERT_TRUE(journal.save(changes));
    EXPECT_EQ(journal.load(), changes);
    // Only the owner may read or write the file.
    EXPECT_EQ(ombrel::testing::fileMode(journal.path()), 0600u);
    // Saving an empty set removes the file and still counts as success.
    ASSERT_TRUE(journal.save({}));
    EXPECT_FALSE(std::filesystem::exists(journal.path()));
}

} // namespace
} // namespace velvane
