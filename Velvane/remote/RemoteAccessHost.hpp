#pragma once

#include "Velvane/services/RemoteAccessHosting.hpp"

#include "Ombrel/remote/RecordDatabase.hpp"
#include "Ombrel/remote/RemoteAccessResponder.hpp"
#include "Ombrel/remote/RemoteSignaling.hpp"
#include "Ombrel/runtime/Logger.hpp"

#include <functional>
#include <memory>
#include <string>

namespace velvane {

// The host's owner of remote access: builds the rendezvous back end, the one UDP endpoint and the
// responder on its first successful start, shows the responder's state as one of six statuses,
// routes the store's pushes to the responder and hands every away-from-home session to the server.
// Confined to the main queue.
class RemoteAccessHost final : public RemoteAccessHosting, public std::enable_shared_from_this<RemoteAccessHost> {
public:
    // The UDP endpoint as the host uses it: punching, candidate gathering and the media path.
    struct Endpoint {
        std::shared_ptr<ombrel::RemotePunchingEndpoint> punching;
        std::shared_ptr<RemoteMediaEndpoint> media;
        ombrel::CandidateGathering candidates;
    };
    struct Factories {
        // The back end, or null when this build has no rendezvous store. It delivers its pushes
        // through the handler it is given, on the main queue.
        std::function<std::shared_ptr<ombrel::RemoteSignaling>(std::function<void(ombrel::RecordPush)> onPush)> backend;
        // The endpoint on an ephemeral port; throws when it cannot be made.
        std::function<Endpoint()> endpoint;
    };

    static std::shared_ptr<RemoteAccessHost> make(std::string macID, Factories factories, ombrel::QueuePtr mainQueue,
                                                  const ombrel::Clock& uptime,
                                                  ombrel::RemoteAccessResponder::Timing timing = {});

    Status status() const override { return status_; }
    void start(SessionHandler onSession) override;
    void setStatusObserver(std::function<void(Status)> observer) override { observer_ = std::move(observer); }

    // A push from the store: a connect-request push asks the responder for a check; any other
    // push, or one that comes before there is a responder, is ignored.
    void handleRemoteNotification(const ombrel::RecordPush& push);

    const std::string& macID() const { return macID_; }
    const std::shared_ptr<ombrel::RemoteAccessResponder>& responder() const { return responder_; }

    static Status applyResponderStatus(const ombrel::RemoteAccessResponder::Status& status);

private:
    RemoteAccessHost(std::string macID, Factories factories, ombrel::QueuePtr mainQueue, const ombrel::Clock& uptime,
                     ombrel::RemoteAccessResponder::Timing timing);
    void setStatus(Status status);

    const std::string macID_;
    Factories factories_;
    const ombrel::QueuePtr mainQueue_;
    const ombrel::Clock& uptime_;
    const ombrel::RemoteAccessResponder::Timing timing_;
    ombrel::Logger log_;
    Status status_ = Status::starting;
    std::shared_ptr<ombrel::RemoteSignaling> signaling_;
    std::shared_ptr<ombrel::RemoteAccessResponder> responder_;
    std::function<void(Status)> observer_;
};

} // namespace velvane
