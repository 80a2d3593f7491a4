/*
 * Admits phones to control sessions in two steps. authorize() accepts a stored key, or trades the
 * offered secret for a pending record with a deadline; confirm() later moves that record into the
 * saved device list. A pending record leaves by being confirmed, abandoned, lapsed or replaced by
 * a newer attempt with the same key. Changes are made under the mutex, and handlers run on the
 * main queue with it released, so they may call back into the store.
 */
#include "Velvane/trust/TrustStore.hpp"

#include "Velvane/trust/PhoneName.hpp"

#include "Ombrel/control/Pairing.hpp"
#include "Ombrel/crypto/X25519PrivateKey.hpp"
#include "Ombrel/runtime/Logger.hpp"

#include <algorithm>

namespace velvane {

namespace {

const ombrel::Logger& log() {
    static const ombrel::Logger logger(std::string(ombrel::Logger::applicationName), "TrustStore");
    return logger;
}

// Compares the lengths as well, so a key that is only a prefix of the other does not match.
bool sameKey(const ombrel::Bytes& a, std::span<const std::uint8_t> b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

} // namespace

// Defined only here, so other code has to create the store through make(). The shared ownership
// this ensures is what weak_from_this() relies on.
struct TrustStore::Private {};

std::shared_ptr<TrustStore> TrustStore::make(ombrel::Bytes macKey, ombrel::UserDefaultsPtr defaults,
                                             ombrel::QueuePtr mainQueue, const ombrel::Clock& clock) {
    return std::make_shared<TrustStore>(std::move(macKey), std::move(defaults), std::move(mainQueue), clock,
                                        Private{});
}

TrustStore::TrustStore(ombrel::Bytes macKey, ombrel::UserDefaultsPtr defaults, ombrel::QueuePtr mainQueue,
                       const ombrel::Clock& clock, Private)
    : defaults_(std::move(defaults)), macKey_(std::move(macKey)), mainQueue_(std::move(mainQueue)), clock_(clock) {
    load();
}

void TrustStore::setOnChange(ChangeHandler handler) { onChange_ = std::move(handler); }
void TrustStore::setOnPairingAbandoned(std::function<void()> handler) { onAbandoned_ = std::move(handler); }

// Runs from the constructor, before the store is shared, and so takes no lock. Nothing stored
// simply means an empty list.
void TrustStore::load() {
    const auto stored = defaults_->data(defaultsKey);
    if (!stored) return;
    try {
        devices_ = ombrel::decodeJson<std::vector<TrustedDevice>>(std::span<const std::uint8_t>(*stored));
    } catch (const std::exception&) {
        // Left in place: the next save replaces it.
        devices_.clear();
        log().error("The stored list of paired phones could not be read; starting with none");
    }
}

// The caller must hold lock_. A failed save is logged and the list in memory keeps its change;
// since the whole list is written each time, a later successful save includes it.
void TrustStore::saveLocked() {
    try {
        const std::string text = ombrel::encodeJson(devices_);
        defaults_->setData(defaultsKey, ombrel::Bytes(text.begin(), text.end()));
    } catch (const std::exception&) {
        log().error("The list of paired phones could not be saved");
    }
}

ombrel::HandshakeDecision TrustStore::authorize(const ombrel::HandshakeHello& hello) {
    std::uint64_t pendingSerial = 0;
    {
        std::lock_guard guard(lock_);
        // Known keys come first, so a paired phone that reconnects gets in without using up a
        // secret on offer, even if it sends a proof.
        for (const auto& device : devices_)
            if (device.publicKey == hello.staticKey) return ombrel::HandshakeDecision::accept();
        if (!hello.pairingProof) return ombrel::HandshakeDecision::reject(std::string(notPairedText));
        // The secret is already expired at the exact moment of its deadline. The test of open must
        // stay first in the condition below, because pairing_ may be empty.
        const bool open = pairing_ && pairing_->expires > clock_.now();
        if (!open || hello.staticKey.size() != ombrel::X25519PrivateKey::keySize ||
            !ombrel::Pairing::isValidProof(*hello.pairingProof, pairing_->secret, hello.staticKey, macKey_))
            return ombrel::HandshakeDecision::reject(std::string(expiredText));
        // Used up: no second phone can pair with this secret, whatever becomes of this one.
        pairing_.reset();
        // The serial ties the deadline to this attempt, not to the key. If a phone pending as 1
        // proves a fresh secret and becomes 2, the timer for 1 finds nothing to drop and 2 keeps
        // its full window.
        pendingSerial = nextSerial_++;
        // A phone that proves the secret twice (a retry) keeps one pending record.
        std::erase_if(pending_, [&](const Pending& p) { return p.device.publicKey == hello.staticKey; });
        pending_.push_back(Pending{TrustedDevice{hello.device.id, PhoneName::clean(hello.device.name),
                                                 hello.staticKey,
                                                 TrustedDevice::referenceSeconds(clock_.wallNow())},
                                   pendingSerial});
    }
    // A waiting deadline must not keep the store alive, so it holds only a weak pointer.
    std::weak_ptr<TrustStore> weak = weak_from_this();
    mainQueue_->postAfter(confirmationWindow, [weak, pendingSerial] {
        if (auto self = weak.lock()) self->lapse(pendingSerial);
    });
    return ombrel::HandshakeDecision::accept();
}

std::function<ombrel::HandshakeDecision(const ombrel::HandshakeHello&)> TrustStore::authorizer() {
    std::weak_ptr<TrustStore> weak = weak_from_this();
    return [weak](const ombrel::HandshakeHello& hello) {
        if (auto self = weak.lock()) return self->authorize(hello);
        return ombrel::HandshakeDecision::reject(std::string(notPairedText));
    };
}

TrustStore::Admission TrustStore::confirm(const ombrel::PeerInfo& peer) {
    std::optional<TrustedDevice> paired;
    {
        // One lock covers the whole move from pending to stored, so an authorize() running on
        // another queue cannot see the phone in neither list.
        std::lock_guard guard(lock_);
        for (const auto& device : devices_)
            if (device.publicKey == peer.staticKey) return Admission::trusted;
        const auto it = std::find_if(pending_.begin(), pending_.end(),
                                     [&](const Pending& p) { return p.device.publicKey == peer.staticKey; });
        if (it == pending_.end()) return Admission::refused;
        // Taken out before the erase destroys the record; the id is still needed to find old
        // entries, and the device is announced afterwards.
        paired = std::move(it->device);
        pending_.erase(it);
        // A phone that pairs again replaces its old record and its old key.
        std::erase_if(devices_, [&](const TrustedDevice& d) { return d.id == paired->id; });
        devices_.push_back(*paired);
        saveLocked();
    }
    log().info("Paired a new phone");
    announce(std::move(paired));
    return Admission::paired;
}

bool TrustStore::abandonPairing(std::span<const std::uint8_t> publicKey) {
    std::size_t dropped = 0;
    {
        std::lock_guard guard(lock_);
        dropped = std::erase_if(pending_, [&](const Pending& p) { return sameKey(p.device.publicKey, publicKey); });
    }
    // Nothing pending also means nothing to announce, so a connection that ends after its pairing
    // was confirmed or lapsed does not trigger the handler.
    if (dropped == 0) return false;
    announceAbandoned();
    return true;
}

// Runs on the main queue when the deadline passes. A pairing that was confirmed, abandoned or
// replaced has no record with this serial any more, and the call ends silently.
void TrustStore::lapse(std::uint64_t serial) {
    std::size_t dropped = 0;
    {
        std::lock_guard guard(lock_);
        dropped = std::erase_if(pending_, [&](const Pending& p) { return p.serial == serial; });
    }
    if (dropped == 0) return;
    log().info("A pairing was not completed; nothing was stored");
    // Called directly, as this is already the main queue, but only after the lock is released: a
    // handler that calls beginPairing() would otherwise lock the same mutex twice.
    if (onAbandoned_) onAbandoned_();
}

ombrel::SecretBytes TrustStore::beginPairing() {
    ombrel::SecretBytes secret = ombrel::Pairing::makeSecret();
    std::lock_guard guard(lock_);
    // Replaces any secret still on offer, so an earlier invite stops working at once and the 600
    // seconds start again.
    pairing_ = Pairing{secret, clock_.now() + pairingLifetime};
    return secret;
}

void TrustStore::endPairing() {
    std::lock_guard guard(lock_);
    pairing_.reset();
}

bool TrustStore::isPairingOpen() const {
    std::lock_guard guard(lock_);
    return pairing_ && pairing_->expires > clock_.now();
}

void TrustStore::rename(std::span<const std::uint8_t> publicKey, std::string_view name) {
    std::string cleaned = PhoneName::clean(name);
    {
        std::lock_guard guard(lock_);
        const auto it = std::find_if(devices_.begin(), devices_.end(),
                                     [&](const TrustedDevice& d) { return sameKey(d.publicKey, publicKey); });
        // The cleaned form is compared, so a name that differs from the stored one only by a
        // trailing line break changes nothing.
        if (it == devices_.end() || it->name == cleaned) return;
        it->name = std::move(cleaned);
        saveLocked();
    }
    announce(std::nullopt);
}

void TrustStore::remove(std::string_view id) {
    {
        std::lock_guard guard(lock_);
        std::erase_if(devices_, [&](const TrustedDevice& d) { return d.id == id; });
        saveLocked();
    }
    announce(std::nullopt);
}

std::vector<TrustedDevice> TrustStore::devices() const {
    std::lock_guard guard(lock_);
    // Returns a copy, which the caller can go through without the lock while the list changes.
    return devices_;
}

std::optional<TrustedDevice> TrustStore::device(std::span<const std::uint8_t> publicKey) const {
    std::lock_guard guard(lock_);
    for (const auto& device : devices_)
        if (sameKey(device.publicKey, publicKey)) return device;
    return std::nullopt;
}

// confirm() passes the phone it has just paired; rename() and remove() pass none, meaning only
// that the list may have changed. Because the call is posted, a handler that reads devices() sees
// the list as it is by then, possibly with later changes.
void TrustStore::announce(std::optional<TrustedDevice> device) {
    std::weak_ptr<TrustStore> weak = weak_from_this();
    mainQueue_->post([weak, device = std::move(device)] {
        auto self = weak.lock();
        if (self && self->onChange_) self->onChange_(device);
    });
}

// Posted, so the handler does not run inside abandonPairing() but after its caller has moved on.
void TrustStore::announceAbandoned() {
    std::weak_ptr<TrustStore> weak = weak_from_this();
    mainQueue_->post([weak] {
        auto self = weak.lock();
        if (self && self->onAbandoned_) self->onAbandoned_();
    });
}

} // namespace velvane
