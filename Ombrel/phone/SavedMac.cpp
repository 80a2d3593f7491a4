/*
 * Works out where a saved host can be reached and in which order saved hosts are listed. Addresses
 * from the invite and those added by hand are merged without duplicates, and that merged list
 * feeds both the check for new addresses and the connection endpoints. Ordering goes by last
 * activity, then by name.
 */
#include "Ombrel/phone/SavedMac.hpp"

#include "Ombrel/models/NameOrder.hpp"
#include "Ombrel/protocol/UnicodeText.hpp"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>

namespace ombrel {
namespace {

using UnicodeText::fromUTF8;

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return fromUTF8(a).caseCompare(fromUTF8(b), U_FOLD_CASE_DEFAULT) == 0;
}

std::string lowercased(std::string_view text) {
    icu::UnicodeString u = fromUTF8(text);
    // The root locale keeps the keys independent of the user's language; Turkish rules, for
    // instance, would lowercase "I" to a dotless letter.
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

bool before(const SavedMac& a, const SavedMac& b, const NameOrder& names) {
    const ReferenceDate ta = a.lastActivity();
    const ReferenceDate tb = b.lastActivity();
    if (ta == tb) return names.before(a.name, b.name);
    return ta > tb;
}

} // namespace

SavedMac SavedMac::fromInvite(const PairingInvite& invite, WallTime now) {
    SavedMac mac;
    mac.id = invite.macID;
    mac.name = invite.name;
    mac.publicKey = invite.publicKey;
    mac.hosts = invite.hosts;
    mac.port = invite.port;
    // lastConnectedAt stays absent, so lastActivity falls back to this time until a connection is
    // recorded.
    mac.pairedAt = ReferenceDate::from(now);
    return mac;
}

bool SavedMac::addExtraHost(const MacAddress& address) {
    std::string text = address.description();
    for (const auto& host : uniqueHosts()) {
        if (equalIgnoringCase(host, text)) return false;
    }
    // The list is created only when an entry is about to go in, which keeps it either absent or
    // non-empty.
    if (!extraHosts) extraHosts.emplace();
    extraHosts->push_back(std::move(text));
    return true;
}

void SavedMac::removeExtraHost(std::string_view host) {
    if (!extraHosts) return;
    std::erase(*extraHosts, host);
    if (extraHosts->empty()) extraHosts.reset();
}

// For hosts "Desk.local", "studio" and extra host "desk.LOCAL" the result is "Desk.local",
// "studio": the lowercased key is only compared, never returned.
std::vector<std::string> SavedMac::uniqueHosts() const {
    std::vector<std::string> result;
    std::vector<std::string> seen;
    auto take = [&](const std::string& host) {
        std::string key = lowercased(host);
        if (std::find(seen.begin(), seen.end(), key) != seen.end()) return;
        seen.push_back(std::move(key));
        result.push_back(host);
    };
    for (const auto& host : hosts) take(host);
    if (extraHosts) {
        for (const auto& host : *extraHosts) take(host);
    }
    return result;
}

std::vector<NetworkEndpoint> SavedMac::endpoints() const {
    std::vector<NetworkEndpoint> result;
    for (const auto& host : uniqueHosts()) {
        if (auto address = MacAddress::from(host)) {
            // With a record port of 7000, a host that names port 8000 gets 8000 and one without a
            // port gets 7000. Text that does not parse is used whole as the host name.
            result.push_back({address->host, address->port.value_or(port)});
        } else {
            result.push_back({host, port});
        }
    }
    return result;
}

bool SavedMac::hasOverlayAddress() const {
    // Any address added by hand counts, whatever its form; only the invite's hosts are examined.
    if (extraHosts && !extraHosts->empty()) return true;
    return std::any_of(hosts.begin(), hosts.end(), [](const std::string& host) {
        auto address = MacAddress::from(host);
        return address && address->isOverlayNetwork();
    });
}

bool SavedMac::displayOrder(const SavedMac& a, const SavedMac& b) { return before(a, b, NameOrder(true)); }

std::vector<SavedMac> SavedMac::inDisplayOrder(std::vector<SavedMac> macs) {
    const NameOrder names(true);
    // Stable, so records with equal times and equally ranked names keep their given order.
    std::stable_sort(macs.begin(), macs.end(), [&](const SavedMac& a, const SavedMac& b) { return before(a, b, names); });
    return macs;
}

std::optional<SavedMac> SavedMac::mostRecent(const std::vector<SavedMac>& macs) {
    if (macs.empty()) return std::nullopt;
    return inDisplayOrder(macs).front();
}

} // namespace ombrel
