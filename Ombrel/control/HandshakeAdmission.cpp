/*
 * Counts unfinished handshakes under one mutex: admit() adds to the total and the address's count,
 * and the slot it returns takes both back once, through release().
 */
#include "Ombrel/control/HandshakeAdmission.hpp"

#include <utility>

namespace ombrel {

HandshakeSlot::HandshakeSlot(HandshakeSlot&& other) noexcept
    : admission_(std::move(other.admission_)),
      address_(std::move(other.address_)),
      whenReleased_(std::move(other.whenReleased_)) {
    other.admission_ = nullptr;
    // A moved-from std::function has an unspecified state, so it is emptied explicitly.
    other.whenReleased_ = nullptr;
}

HandshakeSlot& HandshakeSlot::operator=(HandshakeSlot&& other) noexcept {
    if (this != &other) {
        // The place held so far is given back first, or it would stay counted for good.
        release();
        admission_ = std::move(other.admission_);
        address_ = std::move(other.address_);
        whenReleased_ = std::move(other.whenReleased_);
        other.admission_ = nullptr;
        other.whenReleased_ = nullptr;
    }
    return *this;
}

void HandshakeSlot::release() {
    if (!admission_) return;
    // Emptying the member first makes a second release() a no-op; the local pointer keeps the
    // counts alive meanwhile.
    auto admission = std::move(admission_);
    admission_ = nullptr;
    admission->giveBack(address_);
    // Runs after giveBack() has unlocked the mutex, so the callback may call admit() itself.
    if (auto whenReleased = std::exchange(whenReleased_, nullptr)) whenReleased();
}

std::optional<HandshakeSlot> HandshakeAdmission::admit(const std::string& address,
                                                       std::function<void()> whenReleased) {
    std::lock_guard lock(mutex_);
    if (total_ >= limits_.total) return std::nullopt;
    auto& count = perAddress_[address];
    // With limits of 64 and 8, a ninth connection from one address is refused even when only 8 are
    // pending.
    if (count >= limits_.perAddress) return std::nullopt;
    ++count;
    ++total_;
    return HandshakeSlot(shared_from_this(), address, std::move(whenReleased));
}

std::size_t HandshakeAdmission::pending() const {
    std::lock_guard lock(mutex_);
    return total_;
}

void HandshakeAdmission::giveBack(const std::string& address) {
    std::lock_guard lock(mutex_);
    --total_;
    auto it = perAddress_.find(address);
    if (it != perAddress_.end() && --it->second == 0) perAddress_.erase(it);
}

} // namespace ombrel
