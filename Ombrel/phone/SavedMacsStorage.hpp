#pragma once

#include "Ombrel/phone/SavedMac.hpp"
#include "Ombrel/runtime/UserDefaults.hpp"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel {

// The saved hosts in a settings store: the list under "savedMacs" and connection facts recorded
// apart under "savedMacUpdates", folded into the list on every load and save. Each operation is
// one critical section of the store (UserDefaults::transaction), so facts recorded by two
// connections at once, in this process or another, both survive.
class SavedMacsStorage {
public:
    static constexpr std::string_view listKey = "savedMacs";
    static constexpr std::string_view updatesKey = "savedMacUpdates";
    static constexpr std::string_view migratedKey = "savedMacsMigrated";

    using Updates = std::map<std::string, SavedMacUpdate, std::less<>>;

    explicit SavedMacsStorage(std::shared_ptr<UserDefaults> defaults) : defaults_(std::move(defaults)) {}

    // The list with the recorded facts folded in; writes nothing.
    std::vector<SavedMac> load() const;
    // Stores the list, folding in and then clearing the facts recorded before the save began.
    void save(std::vector<SavedMac> macs) const;
    std::optional<SavedMac> mac(std::string_view id) const;
    // Changes the first record with `id` and stores the list; returns the list as stored after.
    std::vector<SavedMac> update(std::string_view id, const std::function<void(SavedMac&)>& change) const;
    // Records a connection without touching the list.
    void recordConnection(std::string_view id, WallTime at, std::string name,
                          std::optional<std::vector<std::string>> wakeAddresses) const;

    // Moves the list from an older store into a newer one, once; true only when it copied it.
    static bool migrate(UserDefaults& older, UserDefaults& newer);

    // Inner steps. An undecodable stored list reads as empty, but one undecodable entry is only
    // skipped, so a single bad record cannot make the next save wipe the others.
    std::vector<SavedMac> loadStoredList() const;
    Updates loadUpdates() const;
    void writeUpdates(const Updates& updates) const;

    const std::shared_ptr<UserDefaults>& defaults() const { return defaults_; }

private:
    std::shared_ptr<UserDefaults> defaults_;
};

} // namespace ombrel
