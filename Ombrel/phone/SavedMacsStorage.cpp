/*
 * Keeps the saved hosts as JSON under one key and recent connection facts under another, so a
 * connection can be recorded without rewriting the list. Loading merges the facts into the list in
 * memory; saving writes the merged list first and then removes the facts it has absorbed. Both run
 * inside a store transaction, as do updates and the one-time move between stores.
 */
#include "Ombrel/phone/SavedMacsStorage.hpp"

namespace ombrel {
namespace {

// Missing data and data that does not parse look the same to callers, which then carry on with an
// empty list or table.
std::optional<Json> storedJson(const UserDefaults& defaults, std::string_view key) {
    auto data = defaults.data(key);
    if (!data) return std::nullopt;
    try {
        return parseJson(toString(*data));
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

void store(UserDefaults& defaults, std::string_view key, const Json& json) {
    defaults.setData(key, toBytes(dumpJson(json)));
}

void fold(std::vector<SavedMac>& macs, const SavedMacsStorage::Updates& updates) {
    if (updates.empty()) return;
    for (auto& mac : macs) {
        auto it = updates.find(mac.id);
        if (it == updates.end()) continue;
        const SavedMacUpdate& update = it->second;
        // Only a strictly newer fact applies: for a record last connected at 100, updates at 90 or
        // 100 are skipped and one at 101 is taken. A record that never connected takes any update.
        if (mac.lastConnectedAt && !(update.lastConnectedAt > *mac.lastConnectedAt)) continue;
        mac.lastConnectedAt = update.lastConnectedAt;
        mac.name = update.name;
        // An absent or empty list means nothing was learned, so the addresses already known stay.
        if (update.wakeAddresses && !update.wakeAddresses->empty()) mac.wakeAddresses = update.wakeAddresses;
    }
}

} // namespace

std::vector<SavedMac> SavedMacsStorage::loadStoredList() const {
    std::vector<SavedMac> macs;
    auto json = storedJson(*defaults_, listKey);
    if (!json || !json->is_array()) return macs;
    for (const auto& entry : *json) {
        try {
            macs.push_back(fromJson<SavedMac>(entry));
        } catch (const DecodingError&) {
        }
    }
    return macs;
}

SavedMacsStorage::Updates SavedMacsStorage::loadUpdates() const {
    Updates updates;
    auto json = storedJson(*defaults_, updatesKey);
    if (!json || !json->is_object()) return updates;
    try {
        for (auto it = json->begin(); it != json->end(); ++it) {
            updates.emplace(it.key(), fromJson<SavedMacUpdate>(it.value()));
        }
    } catch (const DecodingError&) {
        // Unlike the host list, one undecodable entry discards the whole table, including the
        // entries decoded before it.
        return {};
    }
    return updates;
}

void SavedMacsStorage::writeUpdates(const Updates& updates) const {
    if (updates.empty()) {
        defaults_->remove(updatesKey);
        return;
    }
    try {
        Json table = Json::object();
        for (const auto& [id, update] : updates) table[id] = toJson(update);
        store(*defaults_, updatesKey, table);
    } catch (const EncodingError&) {
    }
}

std::vector<SavedMac> SavedMacsStorage::load() const {
    std::vector<SavedMac> macs;
    // One transaction covers both reads, so a save cannot slip in between and pair an old list
    // with an already cleared table.
    defaults_->transaction([&] {
        macs = loadStoredList();
        fold(macs, loadUpdates());
    });
    return macs;
}

void SavedMacsStorage::save(std::vector<SavedMac> macs) const {
    defaults_->transaction([&] {
        const Updates first = loadUpdates();
        fold(macs, first);
        Json list;
        try {
            // Everything is encoded, and dumped once just for the exceptions that may throw,
            // before either key is touched. A failure therefore leaves both the list and the facts
            // as they were.
            list = toJson(macs);
            (void)dumpJson(list);
        } catch (const EncodingError&) {
            return; // nothing at all is written
        }
        store(*defaults_, listKey, list);
        if (first.empty()) return;
        // Facts recorded between the two reads (by a writer outside this lock's reach, such as an
        // older build) survive; those folded in above are dropped.
        Updates kept;
        // If the first read gave A=1, B=2 and this one gives A=1, B=3, C=4, then B=3 and C=4 are
        // kept and A is dropped.
        for (auto& [id, update] : loadUpdates()) {
            auto it = first.find(id);
            if (it == first.end() || !(it->second == update)) kept.emplace(id, update);
        }
        writeUpdates(kept);
    });
}

std::optional<SavedMac> SavedMacsStorage::mac(std::string_view id) const {
    for (auto& mac : load()) {
        if (mac.id == id) return mac;
    }
    return std::nullopt;
}

// An unknown id writes nothing and returns the loaded list. The transactions of load and save nest
// inside this one, so no other change falls between reading and storing.
std::vector<SavedMac> SavedMacsStorage::update(std::string_view id,
                                               const std::function<void(SavedMac&)>& change) const {
    std::vector<SavedMac> result;
    defaults_->transaction([&] {
        auto macs = load();
        auto it = std::find_if(macs.begin(), macs.end(), [&](const SavedMac& mac) { return mac.id == id; });
        if (it == macs.end()) {
            result = std::move(macs);
            return;
        }
        change(*it);
        // load has already folded the facts in, so the fold in save finds no newer time and keeps
        // an edited name, provided `change` leaves lastConnectedAt alone.
        save(std::move(macs));
        result = load();
    });
    return result;
}

void SavedMacsStorage::recordConnection(std::string_view id, WallTime at, std::string name,
                                        std::optional<std::vector<std::string>> wakeAddresses) const {
    defaults_->transaction([&] {
        Updates updates = loadUpdates();
        // Replaces any earlier fact for this host whole, including its wake addresses.
        updates.insert_or_assign(std::string(id),
                                 SavedMacUpdate{ReferenceDate::from(at), std::move(name), std::move(wakeAddresses)});
        writeUpdates(updates);
    });
}

bool SavedMacsStorage::migrate(UserDefaults& older, UserDefaults& newer) {
    // If both were the same store, the branch for an existing newer list would delete that very
    // list.
    if (&older == &newer) return false;
    bool copied = false;
    older.transaction([&] {
        newer.transaction([&] {
            if (newer.boolean(migratedKey).value_or(false)) return;
            auto oldData = older.data(listKey);
            // A list already in the newer store wins: the older one is removed uncopied, and the
            // mark prevents another attempt.
            if (!oldData || newer.data(listKey)) {
                newer.setBoolean(migratedKey, true);
                older.remove(listKey);
                return;
            }
            newer.setData(listKey, *oldData);
            // The older list is deleted only after the copy reads back identical, so a failed
            // write loses nothing.
            auto readBack = newer.data(listKey);
            if (!readBack || *readBack != *oldData) return; // tried again next time
            newer.setBoolean(migratedKey, true);
            older.remove(listKey);
            copied = true;
        });
    });
    return copied;
}

} // namespace ombrel
