#pragma once

#include "ClientOptions.hpp"

#include "Ombrel/control/PairingInvite.hpp"
#include "Ombrel/phone/SavedMacsStorage.hpp"

#include <memory>
#include <optional>
#include <string>

namespace ombrel::client {

// The store of the hosts this phone paired with: "phone.json" in --store DIR, by default the folder
// of the --identity file.
std::shared_ptr<UserDefaults> openSavedMacs(const ClientOptions& options);

// Saves (or refreshes) the host an invite describes, keeping what was known of it before.
void rememberPairedMac(const SavedMacsStorage& storage, const PairingInvite& invite);

// The saved host whose identifier is `which`, else the first (in display order) whose name is
// `which` ignoring case.
std::optional<SavedMac> findSavedMac(const SavedMacsStorage& storage, const std::string& which);

} // namespace ombrel::client
