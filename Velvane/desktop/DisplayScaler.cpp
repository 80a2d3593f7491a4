/*
 * Moves displays to a larger-text mode and later puts their original modes back. apply() first
 * gives back what is no longer in keep, then switches the kept displays that are neither changed
 * already nor remembered as failed; restoreAll() and the constructor run the same giveBack() with
 * an empty keep set. changes_ holds the switches in effect and is mirrored in the journal, which
 * is written before a switch but after a restore. failures_ remembers the mode a display was in
 * when its switch or restore failed, which lets hasFailed() hold off retries.
 */
#include "Velvane/desktop/DisplayScaler.hpp"

#include "Ombrel/models/LargerTextMode.hpp"
#include "Ombrel/runtime/Logger.hpp"

#include <vector>

namespace velvane {
namespace {

const ombrel::Logger& log() {
    static const ombrel::Logger logger(std::string(ombrel::Logger::applicationName), "DisplayScaler");
    return logger;
}

} // namespace

DisplayScaler::DisplayScaler(std::shared_ptr<DisplayModes> modes, DisplayModeJournal journal)
    : modes_(std::move(modes)), journal_(std::move(journal)) {
    changes_ = journal_.load();
    if (changes_.empty()) return;
    if (!modes_) return; // kept in the journal for a run that can reach the displays
    DisplaySet restored;
    giveBack({}, restored);
}

DisplayScaler::~DisplayScaler() { restoreAll(); }

void DisplayScaler::restoreAll() {
    if (changes_.empty() || !modes_) return;
    // Without this, giveBack() would skip a display that is still in the mode it failed in.
    failures_.clear();
    DisplaySet restored;
    giveBack({}, restored);
}

DisplayScaling::DisplaySet DisplayScaler::changedDisplays() const {
    DisplaySet displays;
    for (const auto& [display, change] : changes_) displays.insert(display);
    return displays;
}

// Also drops outdated memos: a display that shows a different mode, or whose mode cannot be read,
// loses its entry and counts as not failed.
bool DisplayScaler::hasFailed(std::uint32_t display) {
    const auto memo = failures_.find(display);
    if (memo == failures_.end()) return false;
    const auto current = modes_ ? modes_->currentMode(display) : std::nullopt;
    if (current && current->spec == memo->second) return true;
    failures_.erase(memo); // the mode changed since: worth another try
    return false;
}

std::optional<DisplayMode> DisplayScaler::largerMode(std::uint32_t display) {
    const auto current = modes_->currentMode(display);
    if (!current) return std::nullopt;
    const auto all = modes_->allModes(display);
    if (!all) return std::nullopt;
    std::vector<ombrel::DisplayModeDescription> specs;
    specs.reserve(all->size());
    // Same order as all, so the index from choose() picks the matching full mode below.
    for (const auto& mode : *all) specs.push_back(mode.spec);
    const auto index = ombrel::LargerTextMode::choose(current->spec, specs);
    if (!index) return std::nullopt;
    return (*all)[*index];
}

bool DisplayScaler::setMode(std::uint32_t display, const DisplayMode& mode) {
    const auto outcome = modes_->setMode(display, mode);
    if (outcome.kind == ModeSwitchOutcome::Kind::refused) {
        log().error("Quorin: couldn't change the display mode (" + std::to_string(outcome.status) + ")");
    }
    return outcome.succeeded();
}

void DisplayScaler::giveBack(const DisplaySet& keep, DisplaySet& result) {
    // Collected up front because the loop below erases from changes_, which would invalidate the
    // iterator of a loop running over it.
    std::vector<std::uint32_t> candidates;
    for (const auto& [display, change] : changes_) {
        if (!keep.contains(display)) candidates.push_back(display);
    }
    bool journalStale = false;
    for (const auto display : candidates) {
        if (hasFailed(display)) continue;
        const auto current = modes_->currentMode(display);
        if (!current) continue; // gone for now: kept until it shows something again
        const auto& change = changes_.at(display);
        if (current->spec == change.applied.spec) {
            if (setMode(display, change.original)) {
                changes_.erase(display);
                journalStale = true;
                result.insert(display);
            } else {
                // The entry stays in changes_ and the journal, so a later call or the next start
                // can still give the display back.
                failures_.insert_or_assign(display, current->spec);
            }
        } else {
            // Someone chose another mode since: theirs stays.
            changes_.erase(display);
            journalStale = true;
        }
    }
    // One write after the loop is enough: if the run dies before it, the next start finds the
    // display out of its applied mode and just drops the entry.
    if (journalStale) journal_.save(changes_);
}

DisplayScaling::DisplaySet DisplayScaler::apply(const DisplaySet& keep) {
    DisplaySet result;
    if (!modes_) return result;
    giveBack(keep, result);

    for (const auto display : keep) {
        if (changes_.contains(display) || hasFailed(display)) continue;
        const auto current = modes_->currentMode(display);
        if (!current) continue;
        const auto larger = largerMode(display);
        if (!larger) continue;

        // Recorded first: a run that dies after the switch must still find it to give back.
        auto recorded = changes_;
        // Built on a copy, so changes_ still describes the real state if saving or switching
        // fails.
        recorded.insert_or_assign(display, DisplayModeJournal::Change{*current, *larger});
        if (!journal_.save(recorded)) {
            failures_.insert_or_assign(display, current->spec);
            continue;
        }
        if (setMode(display, *larger)) {
            changes_ = std::move(recorded);
            result.insert(display);
        } else {
            failures_.insert_or_assign(display, current->spec);
            // Takes the entry saved above out of the journal again, as the switch did not happen.
            journal_.save(changes_);
        }
    }
    return result;
}

// Predicts what apply(keep) would touch without switching a mode, though hasFailed() may still
// drop outdated memos on the way.
DisplayScaling::DisplaySet DisplayScaler::affectedDisplays(const DisplaySet& keep) {
    DisplaySet affected;
    if (!modes_) return affected;
    for (const auto& [display, change] : changes_) {
        if (!keep.contains(display) && !hasFailed(display)) affected.insert(display);
    }
    for (const auto display : keep) {
        if (changes_.contains(display) || hasFailed(display)) continue;
        if (largerMode(display)) affected.insert(display);
    }
    return affected;
}

} // namespace velvane
