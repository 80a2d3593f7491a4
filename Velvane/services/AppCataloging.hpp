#pragma once

#include "Ombrel/protocol/AppInfo.hpp"

#include <functional>
#include <string>
#include <vector>

namespace velvane {

// The installed applications a phone may list and launch.
class AppCataloging {
public:
    struct Entry {
        ombrel::AppInfo info;
        // What launching needs: the desktop entry's identifier.
        std::string launchTarget;
        bool operator==(const Entry&) const = default;
    };

    virtual ~AppCataloging() = default;

    // Scans on the catalogue's own queue and calls `completion` on the main queue with the entries
    // sorted by name; never fails (unreadable folders contribute nothing).
    virtual void load(std::function<void(std::vector<Entry>)> completion) = 0;
    // Starts the application of an entry this catalogue listed, without a shell. `completion` (any
    // thread) gets an empty text on success, else the failure's description.
    virtual void launch(const Entry& entry, std::function<void(std::string error)> completion) = 0;
};

} // namespace velvane
