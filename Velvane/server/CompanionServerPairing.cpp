// Pairing invites: when one exists, when it is reused and when replaced, kept in step with the
// trust store's single-use secret.

#include "Velvane/server/CompanionServer.hpp"

#include "Ombrel/protocol/RemoteService.hpp"

namespace velvane {

void CompanionServer::beginPairing() {
    pairingUsers_ += 1;
    const bool needsNew = !pairingInviteCreatedAt_ || mainQueue_->now() - *pairingInviteCreatedAt_ >= inviteLifetime;
    if (pairingInvite_ && !needsNew) return;
    justPaired_.reset();
    notify(Property::justPaired);
    makePairingInvite();
}

void CompanionServer::endPairing() {
    if (pairingUsers_ <= 0) return;
    pairingUsers_ -= 1;
    if (pairingUsers_ > 0) return;
    trust_->endPairing();
    inviteRenewal_.cancel();
    pairingInvite_.reset();
    pairingInviteCreatedAt_.reset();
    notify(Property::pairingInvite);
}

void CompanionServer::makePairingInvite() {
    if (!identity_) return;
    auto secret = trust_->beginPairing();
    pairingInviteCreatedAt_ = mainQueue_->now();
    const auto& key = identity_->publicKey();
    pairingInvite_ = ombrel::PairingInvite{device_.id,
                                           macName_,
                                           ombrel::Bytes(key.begin(), key.end()),
                                           std::move(secret),
                                           localIPv4Addresses_(),
                                           controlPort_.value_or(fixedPort),
                                           ombrel::RemoteService::protocolVersion};
    notify(Property::pairingInvite);
    scheduleInviteRenewal();
}

void CompanionServer::scheduleInviteRenewal() {
    // A code left on screen past its lifetime would only earn the phone an "expired" refusal:
    // while a pairing view stays open, a fresh one replaces it.
    inviteRenewal_.cancel();
    inviteRenewal_ = mainQueue_->postAfterCountingSleep(inviteLifetime, weakly([](CompanionServer& self) {
        if (self.pairingUsers_ > 0) self.makePairingInvite();
    }));
}

void CompanionServer::trustDidChange(const std::optional<TrustedDevice>& device) {
    trustedDevices_ = trust_->devices();
    notify(Property::trustedDevices);
    if (!pairingInvite_) return;
    if (!device) return;
    justPaired_ = device;
    notify(Property::justPaired);
    makePairingInvite();
}

} // namespace velvane
