#pragma once

#include "Ombrel/coding/Json.hpp"
#include "Ombrel/runtime/Clock.hpp"

#include <string>

namespace velvane {

// One paired phone, identified by `id`. Persisted as one element of the "trustedDevices" array.
struct TrustedDevice {
    std::string id;           // the phone's device identifier, from its hello at pairing
    std::string name;         // the phone's name, from its hello; updated at sign-in
    ombrel::Bytes publicKey;  // the phone's long-term X25519 public key, pinned at pairing
    double pairedAt = 0;      // seconds since 2001-01-01 00:00:00 UTC

    bool operator==(const TrustedDevice&) const = default;

    static constexpr auto codingFields() {
        return std::make_tuple(ombrel::field("id", &TrustedDevice::id), ombrel::field("name", &TrustedDevice::name),
                               ombrel::field("publicKey", &TrustedDevice::publicKey),
                               ombrel::field("pairedAt", &TrustedDevice::pairedAt));
    }

    // Seconds between 1970-01-01 and 2001-01-01, the reference date of persisted dates.
    static constexpr double referenceDateOffset = 978'307'200.0;
    static double referenceSeconds(ombrel::WallTime time);
    static ombrel::WallTime wallTime(double referenceSeconds);
};

} // namespace velvane
