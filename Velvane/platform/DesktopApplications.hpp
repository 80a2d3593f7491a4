#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace velvane {

// What a desktop entry file says about an application.
struct DesktopEntryInfo {
    std::string name;       // the entry's name in the user's language
    std::string icon;       // the Icon key as written: a theme name or an absolute path; empty for none
    bool hidden = false;    // the entry counts as deleted, and hides entries of the same id after it
    bool noDisplay = false; // the entry is not meant for application lists
    bool operator==(const DesktopEntryInfo&) const = default;
};

// Reading and launching desktop entries. Safe to use from any one queue at a time.
class DesktopApplications {
public:
    virtual ~DesktopApplications() = default;

    // None when `file` is no usable application entry: unreadable, of another type, or naming a
    // program to try that is not installed.
    virtual std::optional<DesktopEntryInfo> read(const std::filesystem::path& file) = 0;
    // Starts the entry's program with the entry's own arguments, never through a shell; the
    // started process is reaped without our help. Empty on success, else the failure's description.
    virtual std::string launch(const std::filesystem::path& file) = 0;
};

} // namespace velvane
