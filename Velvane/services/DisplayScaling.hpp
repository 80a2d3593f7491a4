#pragma once

#include <cstdint>
#include <set>

namespace velvane {

// Switches displays to a larger-text mode while phones watch them and gives the modes back.
// Confined to the main queue.
class DisplayScaling {
public:
    virtual ~DisplayScaling() = default;

    using DisplaySet = std::set<std::uint32_t>;
    // The displays apply(keep) would switch or restore; no other effect.
    virtual DisplaySet affectedDisplays(const DisplaySet& keep) = 0;
    // Restores switched displays not in `keep` and switches the others in `keep`; returns the
    // displays whose mode changed.
    virtual DisplaySet apply(const DisplaySet& keep) = 0;
    // The displays currently switched to their larger mode.
    virtual DisplaySet changedDisplays() const = 0;
    // Forgets the displays whose switch or restore failed, so they are tried again.
    virtual void clearFailures() = 0;
};

} // namespace velvane
