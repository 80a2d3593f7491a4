#pragma once

#include "Ombrel/models/DisplayModeDescription.hpp"
#include "Velvane/desktop/DisplayModeJournal.hpp"
#include "Velvane/platform/DisplayModes.hpp"
#include "Velvane/services/DisplayScaling.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>

namespace velvane {

// Switches the displays phones watch to a larger-text mode (about three quarters as wide, so
// everything is drawn larger) and gives them back, touching only what it changed and only while
// the display still shows the mode it set. A display whose switch or restore failed is left alone
// while it stays in the mode it failed in.
//
// The desktop does not undo a mode change when the program ends, so every change is recorded in
// the journal before it is made: restoreAll() gives the displays back at exit, and construction
// gives back what a run that ended without it (a crash, a kill) left switched. Confined to the
// main queue.
class DisplayScaler final : public DisplayScaling {
public:
    // `modes` may be null when the desktop offers no display modes: nothing is ever switched.
    // Gives back the displays an earlier run recorded as switched and still in the mode it set.
    DisplayScaler(std::shared_ptr<DisplayModes> modes, DisplayModeJournal journal);
    // Gives every switched display back (restoreAll).
    ~DisplayScaler() override;
    DisplayScaler(const DisplayScaler&) = delete;
    DisplayScaler& operator=(const DisplayScaler&) = delete;

    DisplaySet affectedDisplays(const DisplaySet& keep) override;
    DisplaySet apply(const DisplaySet& keep) override;
    void clearFailures() override { failures_.clear(); }

    // Gives back every switched display still in the mode this scaler set, whatever failed
    // before; what cannot be given back now stays in the journal for the next start.
    void restoreAll();

    // The displays switched and not yet given back.
    DisplaySet changedDisplays() const override;

private:
    bool hasFailed(std::uint32_t display);
    std::optional<DisplayMode> largerMode(std::uint32_t display);
    bool setMode(std::uint32_t display, const DisplayMode& mode);
    void giveBack(const DisplaySet& keep, DisplaySet& result);

    std::shared_ptr<DisplayModes> modes_;
    DisplayModeJournal journal_;
    DisplayModeJournal::Changes changes_;
    std::map<std::uint32_t, ombrel::DisplayModeDescription> failures_;
};

} // namespace velvane
