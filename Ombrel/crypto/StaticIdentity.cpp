/*
 * Computes agreements with peers' long-term keys and answers repeated requests from a small ring
 * of earlier results. A miss runs X25519 and then stores what it gave. The mutex covers the lookup
 * and the store but not the computation, so a slow agreement does not hold up other threads.
 */
#include "Ombrel/crypto/StaticIdentity.hpp"

#include <algorithm>
#include <array>
#include <mutex>

namespace ombrel {

class StaticIdentity::Agreements {
public:
    // Copies of an identity share this object, so the wipe runs when the last of them goes.
    ~Agreements() {
        for (auto& entry : entries_) wipe(entry.secret);
    }

    bool find(std::span<const std::uint8_t> peerKey, std::span<std::uint8_t, keySize> out) {
        std::lock_guard lock(mutex_);
        const Entry* entry = entryFor(peerKey);
        if (entry) std::copy(entry->secret.begin(), entry->secret.end(), out.begin());
        return entry != nullptr;
    }

    void keep(std::span<const std::uint8_t> peerKey, std::span<const std::uint8_t, keySize> secret) {
        std::lock_guard lock(mutex_);
        if (entryFor(peerKey)) return; // another thread made the same agreement meanwhile
        Entry& entry = entries_[next_];
        // Slots are filled in turn, so the 17th peer overwrites slot 0. A hit does not renew an
        // entry's place.
        next_ = (next_ + 1) % entries_.size();
        if (count_ < entries_.size()) ++count_;
        std::copy(peerKey.begin(), peerKey.end(), entry.peer.begin());
        std::copy(secret.begin(), secret.end(), entry.secret.begin());
    }

private:
    struct Entry {
        X25519PrivateKey::PublicKey peer{};
        std::array<std::uint8_t, keySize> secret{};
    };
    // Under mutex_.
    const Entry* entryFor(std::span<const std::uint8_t> peerKey) const {
        for (std::size_t i = 0; i < count_; ++i) {
            if (std::equal(peerKey.begin(), peerKey.end(), entries_[i].peer.begin(), entries_[i].peer.end())) {
                return &entries_[i];
            }
        }
        return nullptr;
    }

    std::mutex mutex_;
    std::array<Entry, keptAgreements> entries_{};
    std::size_t count_ = 0;
    std::size_t next_ = 0;
};

std::shared_ptr<StaticIdentity::Agreements> StaticIdentity::makeAgreements() {
    return std::make_shared<Agreements>();
}

void StaticIdentity::agreement(std::span<const std::uint8_t> peerKey, std::span<std::uint8_t, keySize> out) const {
    // A key of the wrong length skips the lookup and is refused by sharedSecret.
    if (peerKey.size() == keySize && agreements_->find(peerKey, out)) return;
    key_.sharedSecret(peerKey, out); // throws for a refused key, which is then not kept
    agreements_->keep(peerKey, out);
}

} // namespace ombrel
