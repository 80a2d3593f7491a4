#pragma once

#include "Ombrel/remote/ConnectRequest.hpp"
#include "Ombrel/remote/MacPresence.hpp"
#include "Ombrel/remote/RemoteAccessError.hpp"
#include "Ombrel/remote/RemotePunchingEndpoint.hpp"
#include "Ombrel/remote/RemoteSignaling.hpp"
#include "Ombrel/runtime/Queue.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace ombrel {

// A phone's reliable stream to its host away from home.
struct RemoteAccessSession {
    std::shared_ptr<RemoteStream> stream;
    std::shared_ptr<RemotePunchingEndpoint> endpoint;
    std::uint64_t connectionID = 0;
};

// The phone's half of the rendezvous: find the host's presence, post a connect request, punch a
// path to the host's addresses as the initiator and hand back the stream. The connect owns its
// request once posted and deletes it on every way out. Runs on `queue`; the completion runs once
// there. cancel() may come at any time.
class RemoteAccessConnect final : public std::enable_shared_from_this<RemoteAccessConnect> {
public:
    using Result = std::variant<RemoteAccessSession, RemoteAccessError>;

    struct Options {
        std::string macID;
        std::shared_ptr<RemoteSignaling> signaling;
        std::shared_ptr<RemotePunchingEndpoint> endpoint;
        CandidateGathering candidates;
        double timeout = 20;                  // seconds of punching
        std::function<WallTime()> now;        // judges the presence's age; the queue's calendar when empty
    };

    static std::shared_ptr<RemoteAccessConnect> start(Options options, QueuePtr queue, std::function<void(Result)> completion);
    void cancel();

private:
    RemoteAccessConnect(Options options, QueuePtr queue, std::function<void(Result)> completion);
    void begin();
    void gathered();
    void posted(const ConnectRequest& request, std::optional<RemoteSignalingError> error);
    void punched(const ConnectRequest& request, RemotePunchingEndpoint::Result result);
    void finish(Result result);
    void deleteThen(const ConnectRequest& request, std::function<void()> next);

    Options options_;
    QueuePtr queue_;
    std::function<void(Result)> completion_;
    bool cancelled_ = false;
    bool done_ = false;
    std::optional<RemoteSignaling::Outcome<std::optional<MacPresence>>> presence_;
    std::optional<RemoteCandidates> candidates_;
    std::optional<std::uint64_t> punching_;
};

} // namespace ombrel
