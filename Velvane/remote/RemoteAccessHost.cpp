/*
 * Connects the rendezvous back end, the UDP endpoint and the responder. Start builds them in that
 * order, and a failure on the way sets a status and leaves no responder, so start may be called
 * again. Afterwards control runs through callbacks: pushes lead to a responder check, responder
 * states become statuses for the observer, and new streams become sessions for the server.
 */
#include "Velvane/remote/RemoteAccessHost.hpp"

#include "Ombrel/remote/RemoteStream.hpp"
#include "Ombrel/remote/RendezvousSignaling.hpp"

namespace velvane {

using ombrel::RemoteAccessResponder;
using ombrel::RemoteSignalingError;

// The constructor is private, so make_shared cannot be used. The object must be owned by a
// shared_ptr because start relies on weak_from_this.
std::shared_ptr<RemoteAccessHost> RemoteAccessHost::make(std::string macID, Factories factories,
                                                         ombrel::QueuePtr mainQueue, const ombrel::Clock& uptime,
                                                         RemoteAccessResponder::Timing timing) {
    return std::shared_ptr<RemoteAccessHost>(
        new RemoteAccessHost(std::move(macID), std::move(factories), std::move(mainQueue), uptime, timing));
}

// The clock is kept by reference and must outlive the host.
RemoteAccessHost::RemoteAccessHost(std::string macID, Factories factories, ombrel::QueuePtr mainQueue,
                                   const ombrel::Clock& uptime, RemoteAccessResponder::Timing timing)
    : macID_(std::move(macID)),
      factories_(std::move(factories)),
      mainQueue_(std::move(mainQueue)),
      uptime_(uptime),
      timing_(timing),
      log_(std::string(ombrel::Logger::applicationName), "RemoteAccess") {}

void RemoteAccessHost::setStatus(Status status) {
    // Stored before the call, so an observer that reads status() sees the new value. An unchanged
    // status is reported too.
    status_ = status;
    if (observer_) observer_(status_);
}

RemoteAccessHosting::Status RemoteAccessHost::applyResponderStatus(const RemoteAccessResponder::Status& status) {
    if (std::holds_alternative<RemoteAccessResponder::Starting>(status)) return Status::starting;
    if (std::holds_alternative<RemoteAccessResponder::Ready>(status)) return Status::ready;
    if (std::holds_alternative<RemoteAccessResponder::NoPublicAddress>(status)) return Status::noPublicAddress;
    // Unavailable is the one alternative left here; std::get would throw on another. Errors
    // without a case of their own end as Status::error.
    const auto& error = std::get<RemoteAccessResponder::Unavailable>(status).error;
    if (error.is<RemoteSignalingError::EntitlementMissing>()) return Status::unavailableInThisBuild;
    if (error.is<RemoteSignalingError::NoAccount>()) return Status::signInToICloud;
    return Status::error;
}

void RemoteAccessHost::start(SessionHandler onSession) {
    if (responder_) return;
    // The back end and the responder are owned by this object and hold these callbacks; a strong
    // pointer would form a cycle and keep them all alive.
    std::weak_ptr<RemoteAccessHost> weak = weak_from_this();
    auto signaling = factories_.backend ? factories_.backend([weak](ombrel::RecordPush push) {
        if (auto self = weak.lock()) self->handleRemoteNotification(push);
    })
                                        : nullptr;
    // Covers both an empty factory and one that returns null.
    if (!signaling) {
        setStatus(Status::unavailableInThisBuild);
        return;
    }
    Endpoint endpoint;
    try {
        endpoint = factories_.endpoint();
    } catch (const std::exception&) {
        setStatus(Status::error);
        return;
    }
    signaling_ = signaling;
    auto responder = RemoteAccessResponder::make(macID_, endpoint.punching, signaling, endpoint.candidates, timing_,
                                                 mainQueue_, uptime_);
    responder->onStatusChange = [weak](const RemoteAccessResponder::Status& status) {
        if (auto self = weak.lock()) self->setStatus(applyResponderStatus(status));
    };
    // The stream callback captures the media path and the session handler instead of this, so
    // handing over a session needs no live host.
    auto media = endpoint.media;
    responder->onStream = [onSession, media](std::shared_ptr<ombrel::RemoteStream> stream,
                                             const ombrel::ConnectRequest& request) {
        if (!onSession) return;
        onSession(Session{ombrel::ControlTransportPtr(std::move(stream)), request.connectionID, media});
    };
    // Stored before it starts, so a push that arrives during the start already finds it. The
    // status callback is set by then as well, so the first status is not missed.
    responder_ = responder;
    responder_->start();
    log_.info("Remote access started");
}

void RemoteAccessHost::handleRemoteNotification(const ombrel::RecordPush& push) {
    if (!ombrel::RendezvousSignaling::isConnectRequestNotification(push)) return;
    if (responder_) responder_->requestCheck();
}

} // namespace velvane
