#pragma once

#include "Velvane/platform/DisplayModes.hpp"

#include <cstdint>
#include <filesystem>
#include <map>

namespace velvane {

// The displays the scaler has switched, kept in a small state file so that a run that ends
// without restoring them (a crash, a kill) can be undone by the next one. Written atomically
// (temporary file, fsync, rename, fsync of the folder) before every switch.
class DisplayModeJournal {
public:
    struct Change {
        DisplayMode original;
        DisplayMode applied;
        bool operator==(const Change&) const = default;
    };
    using Changes = std::map<std::uint32_t, Change>;

    explicit DisplayModeJournal(std::filesystem::path file);

    // $XDG_STATE_HOME/quorin/display-modes.json, or ~/.local/state/quorin/display-modes.json.
    static std::filesystem::path defaultPath();

    // The recorded changes; none when there is no file. A file that cannot be read is moved
    // aside (kept for the user) and reads as empty.
    Changes load() const;
    // Replaces the recorded changes (an empty set removes the file); false when it could not be
    // written, in which case the previous file is left as it was.
    bool save(const Changes& changes) const;

    const std::filesystem::path& path() const { return file_; }

private:
    std::filesystem::path file_;
};

} // namespace velvane
