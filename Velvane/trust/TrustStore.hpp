#pragma once

#include "Velvane/trust/TrustedDevice.hpp"

#include "Ombrel/control/ControlRole.hpp"
#include "Ombrel/control/HandshakeHello.hpp"
#include "Ombrel/control/PeerInfo.hpp"
#include "Ombrel/crypto/SecretBytes.hpp"
#include "Ombrel/runtime/Clock.hpp"
#include "Ombrel/runtime/Queue.hpp"
#include "Ombrel/runtime/UserDefaults.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velvane {

// Decides which phones may open a control session: the paired phones (kept in the user defaults
// under "trustedDevices") and the one pairing secret on offer.
//
// authorize() runs on control-connection queues, several at once; everything else runs on the
// main queue. One non-recursive mutex guards the device list and the pairing state and is never
// held across a callback. Announcements go to the main queue after the mutex is released.
//
// A phone that proves the pairing secret is not stored at once: the secret is used up and the
// phone waits as a pending pairing until its connection reaches ready (confirm()). A pending
// pairing that is not confirmed within confirmationWindow is dropped without storing anything,
// and the owner is told through the abandoned handler so that it can offer a fresh secret.
class TrustStore : public std::enable_shared_from_this<TrustStore> {
public:
    static constexpr std::string_view defaultsKey = "trustedDevices";
    // How long a pairing secret is accepted after beginPairing().
    static constexpr ombrel::Duration pairingLifetime = std::chrono::seconds(600);
    // How long a phone that proved the secret may take to reach ready. Longer than the control
    // connection's handshake time-out, so a live handshake always ends before it.
    static constexpr ombrel::Duration confirmationWindow = std::chrono::seconds(15);

    static constexpr std::string_view notPairedText =
        "This iPhone isn't paired with this Mac. On the Mac, click Quorin in the menu bar, choose Pair iPhone…, "
        "and scan the code.";
    static constexpr std::string_view expiredText =
        "This pairing code has expired. On the Mac, open Pair iPhone… again and scan the new code.";

    // What confirm() found for a connection that reached ready.
    enum class Admission {
        trusted, // the key was already stored
        paired,  // the phone's pending pairing completed: it is stored now
        refused, // neither: the pairing lapsed or the phone was forgotten meanwhile; close it
    };

    using ChangeHandler = std::function<void(const std::optional<TrustedDevice>&)>;

    // `macKey`: the host's static public key (32 bytes). `mainQueue`: where announcements and the
    // confirmation deadline run. `clock`: measures the secret's lifetime and gives the pairing
    // date; production passes a clock that keeps counting while the host sleeps.
    static std::shared_ptr<TrustStore> make(ombrel::Bytes macKey, ombrel::UserDefaultsPtr defaults,
                                            ombrel::QueuePtr mainQueue, const ombrel::Clock& clock);

    // Set once, on the main queue, before the listener starts.
    void setOnChange(ChangeHandler handler);
    void setOnPairingAbandoned(std::function<void()> handler);

    // The authorise callback of the control listener and of away-from-home connections. Safe on
    // any thread.
    ombrel::HandshakeDecision authorize(const ombrel::HandshakeHello& hello);
    // authorize() bound to this store without keeping it alive (refuses once the store is gone).
    std::function<ombrel::HandshakeDecision(const ombrel::HandshakeHello&)> authorizer();

    // Called on the main queue for every connection that reached ready.
    Admission confirm(const ombrel::PeerInfo& peer);
    // Drops the pending pairing of this key, if any (its connection ended before ready); returns
    // whether there was one. Tells the abandoned handler like a lapse does.
    bool abandonPairing(std::span<const std::uint8_t> publicKey);

    // Puts a fresh secret on offer for pairingLifetime and returns it (for the pairing invite).
    ombrel::SecretBytes beginPairing();
    // No secret on offer any more. Pending pairings still complete.
    void endPairing();
    // True while a secret is on offer and has not expired.
    bool isPairingOpen() const;

    // Renames the first device with this key; the name is cleaned first. Saves and announces only
    // when the name changed.
    void rename(std::span<const std::uint8_t> publicKey, std::string_view name);
    // Forgets every device with this id, saves and announces, even when none had it.
    void remove(std::string_view id);

    std::vector<TrustedDevice> devices() const;
    std::optional<TrustedDevice> device(std::span<const std::uint8_t> publicKey) const;
    const ombrel::Bytes& macKey() const { return macKey_; }

    struct Private;
    TrustStore(ombrel::Bytes macKey, ombrel::UserDefaultsPtr defaults, ombrel::QueuePtr mainQueue,
               const ombrel::Clock& clock, Private);

private:
    struct Pairing {
        ombrel::SecretBytes secret;
        ombrel::TimePoint expires;
    };
    struct Pending {
        TrustedDevice device;
        std::uint64_t serial = 0;
    };

    void load();
    void saveLocked();
    void announce(std::optional<TrustedDevice> device);
    void announceAbandoned();
    void lapse(std::uint64_t serial);

    mutable std::mutex lock_;
    const ombrel::UserDefaultsPtr defaults_;
    std::vector<TrustedDevice> devices_;
    std::optional<Pairing> pairing_;
    std::vector<Pending> pending_;
    std::uint64_t nextSerial_ = 1;
    const ombrel::Bytes macKey_;
    const ombrel::QueuePtr mainQueue_;
    const ombrel::Clock& clock_;
    ChangeHandler onChange_;
    std::function<void()> onAbandoned_;
};

} // namespace velvane
