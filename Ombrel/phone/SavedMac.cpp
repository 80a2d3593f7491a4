#include "Ombrel/phone/SavedMac.hpp"

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <memory>

namespace ombrel {
namespace {

icu::UnicodeString fromUTF8(std::string_view text) {
    return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}

bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return fromUTF8(a).caseCompare(fromUTF8(b), U_FOLD_CASE_DEFAULT) == 0;
}

std::string lowercased(std::string_view text) {
    icu::UnicodeString u = fromUTF8(text);
    u.toLower(icu::Locale::getRoot());
    std::string out;
    u.toUTF8String(out);
    return out;
}

// Names as the user expects them ordered: by the user's locale, case ignored, digit runs by value.
class NaturalOrder {
public:
    NaturalOrder() {
        // Under the C locale ICU picks its POSIX collation, which orders by code point with upper case
        // first; people expect the usual order there too.
        icu::Locale locale = icu::Locale::getDefault();
        if (std::string_view(locale.getVariant()) == "POSIX") locale = icu::Locale::getRoot();
        UErrorCode status = U_ZERO_ERROR;
        collator_.reset(icu::Collator::createInstance(locale, status));
        if (U_FAILURE(status)) {
            collator_.reset();
            return;
        }
        collator_->setStrength(icu::Collator::SECONDARY);
        collator_->setAttribute(UCOL_NUMERIC_COLLATION, UCOL_ON, status);
    }
    bool before(std::string_view a, std::string_view b) const {
        if (!collator_) return lowercased(a) < lowercased(b);
        UErrorCode status = U_ZERO_ERROR;
        return collator_->compare(fromUTF8(a), fromUTF8(b), status) == UCOL_LESS && U_SUCCESS(status);
    }

private:
    std::unique_ptr<icu::Collator> collator_;
};

bool before(const SavedMac& a, const SavedMac& b, const NaturalOrder& names) {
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
    mac.pairedAt = ReferenceDate::from(now);
    return mac;
}

bool SavedMac::addExtraHost(const MacAddress& address) {
    std::string text = address.description();
    for (const auto& host : uniqueHosts()) {
        if (equalIgnoringCase(host, text)) return false;
    }
    if (!extraHosts) extraHosts.emplace();
    extraHosts->push_back(std::move(text));
    return true;
}

void SavedMac::removeExtraHost(std::string_view host) {
    if (!extraHosts) return;
    std::erase(*extraHosts, host);
    if (extraHosts->empty()) extraHosts.reset();
}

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
            result.push_back({address->host, address->port.value_or(port)});
        } else {
            result.push_back({host, port});
        }
    }
    return result;
}

bool SavedMac::hasOverlayAddress() const {
    if (extraHosts && !extraHosts->empty()) return true;
    return std::any_of(hosts.begin(), hosts.end(), [](const std::string& host) {
        auto address = MacAddress::from(host);
        return address && address->isOverlayNetwork();
    });
}

bool SavedMac::displayOrder(const SavedMac& a, const SavedMac& b) { return before(a, b, NaturalOrder()); }

std::vector<SavedMac> SavedMac::inDisplayOrder(std::vector<SavedMac> macs) {
    const NaturalOrder names;
    std::stable_sort(macs.begin(), macs.end(), [&](const SavedMac& a, const SavedMac& b) { return before(a, b, names); });
    return macs;
}

std::optional<SavedMac> SavedMac::mostRecent(const std::vector<SavedMac>& macs) {
    if (macs.empty()) return std::nullopt;
    return inDisplayOrder(macs).front();
}

} // namespace ombrel
