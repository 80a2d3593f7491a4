#pragma once

#include "Ombrel/control/MacAddress.hpp"
#include "Ombrel/control/NetworkEndpoint.hpp"
#include "Ombrel/control/PairingInvite.hpp"
#include "Ombrel/phone/ReferenceDate.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ombrel {

// A host the phone has paired with: how to reach it, the key to pin, and a few connection facts.
struct SavedMac {
    std::string id;                                      // the host's device identifier (its TXT "id")
    std::string name;
    Bytes publicKey;                                     // 32-byte static key, pinned on every connection
    std::vector<std::string> hosts;                      // from the pairing invite, in its order
    std::optional<std::vector<std::string>> extraHosts;  // added by hand; never an empty list
    std::uint16_t port = 0;
    ReferenceDate pairedAt;
    std::optional<ReferenceDate> lastConnectedAt;
    std::optional<std::vector<std::string>> wakeAddresses;

    bool operator==(const SavedMac&) const = default;

    static constexpr auto codingFields() {
        return std::make_tuple(field("id", &SavedMac::id), field("name", &SavedMac::name),
                               field("publicKey", &SavedMac::publicKey), field("hosts", &SavedMac::hosts),
                               field("extraHosts", &SavedMac::extraHosts), field("port", &SavedMac::port),
                               field("pairedAt", &SavedMac::pairedAt),
                               field("lastConnectedAt", &SavedMac::lastConnectedAt),
                               field("wakeAddresses", &SavedMac::wakeAddresses));
    }

    // What a pairing invite tells; the secret and the protocol version are not kept.
    static SavedMac fromInvite(const PairingInvite& invite, WallTime now);

    // Adds the address's text form unless a host of the record already has it (ignoring case).
    bool addExtraHost(const MacAddress& address);
    // Removes every extra host exactly equal to `host`; an emptied list becomes absent.
    void removeExtraHost(std::string_view host);
    // `hosts` then `extraHosts`, the first spelling of each host (ignoring case) kept, in order.
    std::vector<std::string> uniqueHosts() const;
    // One endpoint per unique host, with the record's port where the host names none.
    std::vector<NetworkEndpoint> endpoints() const;
    bool hasOverlayAddress() const;
    ReferenceDate lastActivity() const { return lastConnectedAt.value_or(pairedAt); }

    // Most recently used or paired first; equal times by name in the user's natural order.
    static bool displayOrder(const SavedMac& a, const SavedMac& b);
    static std::vector<SavedMac> inDisplayOrder(std::vector<SavedMac> macs);
    static std::optional<SavedMac> mostRecent(const std::vector<SavedMac>& macs);
};

// Connection facts recorded apart from the list, so that recording one never rewrites it.
struct SavedMacUpdate {
    ReferenceDate lastConnectedAt;
    std::string name;
    std::optional<std::vector<std::string>> wakeAddresses;

    bool operator==(const SavedMacUpdate&) const = default;

    static constexpr auto codingFields() {
        return std::make_tuple(field("lastConnectedAt", &SavedMacUpdate::lastConnectedAt),
                               field("name", &SavedMacUpdate::name),
                               field("wakeAddresses", &SavedMacUpdate::wakeAddresses));
    }
};

} // namespace ombrel
