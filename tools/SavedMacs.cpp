/*
 * Opens the store of paired hosts, merges new pairings into it and looks hosts up. An update loads
 * the whole list, changes one entry and saves the whole list again, with the host's id deciding
 * whether an entry is new.
 */
#include "SavedMacs.hpp"

#include <algorithm>
#include <cctype>
#include <filesystem>

namespace ombrel::client {

std::shared_ptr<UserDefaults> openSavedMacs(const ClientOptions& options) {
    std::filesystem::path folder;
    if (auto store = options.value("store")) {
        folder = *store;
    } else {
        // Made absolute first, because a bare file name such as "phone.key" has an empty parent
        // path; this way it yields the current folder.
        folder = std::filesystem::absolute(options.required("identity")).parent_path();
    }
    return UserDefaults::open("phone", folder);
}

void rememberPairedMac(const SavedMacsStorage& storage, const PairingInvite& invite) {
    SavedMac fresh = SavedMac::fromInvite(invite, std::chrono::system_clock::now());
    auto macs = storage.load();
    auto it = std::find_if(macs.begin(), macs.end(), [&](const SavedMac& mac) { return mac.id == fresh.id; });
    if (it == macs.end()) {
        macs.push_back(std::move(fresh));
    } else {
        // A new pairing brings a new key and addresses; the hand-added hosts and facts stay.
        fresh.extraHosts = it->extraHosts;
        fresh.lastConnectedAt = it->lastConnectedAt;
        fresh.wakeAddresses = it->wakeAddresses;
        *it = std::move(fresh);
    }
    storage.save(std::move(macs));
}

std::optional<SavedMac> findSavedMac(const SavedMacsStorage& storage, const std::string& which) {
    auto macs = SavedMac::inDisplayOrder(storage.load());
    // Ids get a full pass of their own, so a host whose name equals another host's id cannot hide
    // that other host.
    for (const auto& mac : macs) {
        if (mac.id == which) return mac;
    }
    auto lower = [](std::string text) {
        // Taken as unsigned char because tolower is undefined for negative values other than EOF,
        // which a plain char may hold for non-ASCII bytes.
        std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
        return text;
    };
    for (const auto& mac : macs) {
        if (lower(mac.name) == lower(which)) return mac;
    }
    return std::nullopt;
}

} // namespace ombrel::client
