#pragma once

#include <string_view>

namespace velvane {

// What the setup flow needs of the host's permissions: the two flags, their refresh and poll, and
// asking for each.
class SetupPermissions {
public:
    virtual ~SetupPermissions() = default;
    virtual bool screenRecording() const = 0;
    virtual bool accessibility() const = 0;
    virtual void refresh() = 0;
    virtual void startPolling() = 0;
    virtual void stopPolling() = 0;
    // Asks for the permission; whether it is granted now.
    virtual bool requestScreenRecording() = 0;
    virtual bool requestAccessibility() = 0;
    // Opens the desktop's settings for the permission named by the anchor; false when the desktop
    // has no such page.
    virtual bool openPrivacyPane(std::string_view anchor) = 0;
};

// What the setup flow needs of the session server: whether a phone is paired, and one use of the
// pairing code (the server counts its users).
class PairingHost {
public:
    virtual ~PairingHost() = default;
    virtual bool hasTrustedDevice() const = 0;
    virtual void beginPairing() = 0;
    virtual void endPairing() = 0;
};

} // namespace velvane
