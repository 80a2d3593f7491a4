#pragma once

#include "Ombrel/remote/RemoteSignalingError.hpp"

#include <string>
#include <variant>

namespace ombrel {

// Why a phone's connect away from home ended without a session.
class RemoteAccessError {
public:
    struct Signaling {
        RemoteSignalingError error;
        bool operator==(const Signaling&) const = default;
    };
    enum class Kind { macNotPublished, macOffline, incompatibleMac, noPath, cancelled };
    using Case = std::variant<Signaling, Kind>;

    RemoteAccessError(Case c) : case_(std::move(c)) {} // NOLINT: implicit from a case
    RemoteAccessError(RemoteSignalingError e) : case_(Signaling{std::move(e)}) {} // NOLINT
    RemoteAccessError(Kind k) : case_(k) {} // NOLINT

    const Case& value() const { return case_; }
    bool is(Kind k) const { return case_ == Case(k); }
    // Needs the user's attention before a retry can succeed.
    bool isSetupIssue() const;
    std::string description() const;

    bool operator==(const RemoteAccessError&) const = default;

private:
    Case case_;
};

} // namespace ombrel
