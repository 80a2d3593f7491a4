/*
 * Tells account set-up problems from other signalling failures, and gives each case an English
 * text.
 */
#include "Ombrel/remote/RemoteSignalingError.hpp"

namespace ombrel {

bool RemoteSignalingError::isSetupIssue() const {
    // Quota, network and busy errors, and Other, do not count as set-up issues.
    return is<EntitlementMissing>() || is<NoAccount>() || is<Restricted>();
}

std::string RemoteSignalingError::description() const {
    // Has an overload for each case and no catch-all, so a case added to the variant does not
    // compile until it has a text.
    struct Visitor {
        std::string operator()(const Other& o) const { return o.text; }
        std::string operator()(const EntitlementMissing&) const {
            return "This build may not use the rendezvous store.";
        }
        std::string operator()(const NoAccount&) const { return "No rendezvous account is set up on this device."; }
        std::string operator()(const Restricted&) const { return "The rendezvous account is restricted."; }
        std::string operator()(const TemporarilyUnavailable&) const {
            return "The rendezvous store is busy; try again later.";
        }
        std::string operator()(const Network&) const { return "The network is unavailable."; }
        std::string operator()(const QuotaExceeded&) const { return "The rendezvous account's storage is full."; }
    };
    return std::visit(Visitor{}, case_);
}

} // namespace ombrel
