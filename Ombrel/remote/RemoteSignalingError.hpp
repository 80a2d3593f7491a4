/*
 * Represents a signalling failure as one value of a closed set of cases, held in a variant. The
 * cases are separate types, so code can ask for one with is, visit the result of value, or build
 * one through the named factories. Equality follows from the variant.
 */
#pragma once

#include <string>
#include <variant>

namespace ombrel {

// Why the rendezvous store could not serve a call. Every failure of a `RemoteSignaling`
// implementation leaves as one of these.
class RemoteSignalingError {
public:
    // The only case that carries data; description returns its text unchanged.
    struct Other {
        std::string text;
        bool operator==(const Other&) const = default;
    };
    // Empty cases are told apart by type alone, so two of the same case are always equal.
    struct EntitlementMissing {
        bool operator==(const EntitlementMissing&) const = default;
    };
    struct NoAccount {
        bool operator==(const NoAccount&) const = default;
    };
    struct Restricted {
        bool operator==(const Restricted&) const = default;
    };
    struct TemporarilyUnavailable {
        bool operator==(const TemporarilyUnavailable&) const = default;
    };
    struct Network {
        bool operator==(const Network&) const = default;
    };
    struct QuotaExceeded {
        bool operator==(const QuotaExceeded&) const = default;
    };
    using Case = std::variant<Other, EntitlementMissing, NoAccount, Restricted, TemporarilyUnavailable, Network,
                              QuotaExceeded>;

    // A bare NoAccount does not convert implicitly, since that would take two user-defined
    // conversions; the factories wrap the case in a Case first.
    RemoteSignalingError(Case c) : case_(std::move(c)) {} // NOLINT: implicit from a case

    static RemoteSignalingError other(std::string text) { return RemoteSignalingError(Case(Other{std::move(text)})); }
    static RemoteSignalingError entitlementMissing() { return RemoteSignalingError(Case(EntitlementMissing{})); }
    static RemoteSignalingError noAccount() { return RemoteSignalingError(Case(NoAccount{})); }
    static RemoteSignalingError restricted() { return RemoteSignalingError(Case(Restricted{})); }
    static RemoteSignalingError temporarilyUnavailable() { return RemoteSignalingError(Case(TemporarilyUnavailable{})); }
    static RemoteSignalingError network() { return RemoteSignalingError(Case(Network{})); }
    static RemoteSignalingError quotaExceeded() { return RemoteSignalingError(Case(QuotaExceeded{})); }

    const Case& value() const { return case_; }
    // C must be one of the Case alternatives; another type does not compile.
    template <class C>
    bool is() const {
        return std::holds_alternative<C>(case_);
    }
    // The account must be verified again before the next attempt.
    bool isSetupIssue() const;
    std::string description() const;

    bool operator==(const RemoteSignalingError&) const = default;

private:
    Case case_;
};

} // namespace ombrel
