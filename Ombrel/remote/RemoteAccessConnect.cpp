/*
 * Runs one connect attempt as a chain of callbacks, each brought back to the queue before it
 * touches the attempt's state. begin starts two lookups, the later answer moves on to gathered,
 * and from there control passes through posted and punched to finish. Once the request is stored,
 * the failed and cancelled ways out delete it before the caller hears. Cancelling mostly sets a
 * flag that the next step reads.
 */
#include "Ombrel/remote/RemoteAccessConnect.hpp"

#include "Ombrel/remote/CandidateAddress.hpp"

#include <algorithm>

namespace ombrel {

namespace {
}

std::shared_ptr<RemoteAccessConnect> RemoteAccessConnect::start(Options options, QueuePtr queue,
                                                                 std::function<void(Result)> completion) {
    auto connect = std::shared_ptr<RemoteAccessConnect>(
        new RemoteAccessConnect(std::move(options), std::move(queue), std::move(completion)));
    connect->queue_->post([connect] { connect->begin(); });
    return connect;
}

RemoteAccessConnect::RemoteAccessConnect(Options options, QueuePtr queue, std::function<void(Result)> completion)
    : options_(std::move(options)), queue_(std::move(queue)), completion_(std::move(completion)) {}

void RemoteAccessConnect::cancel() {
    auto self = shared_from_this();
    queue_->dispatch([self] {
        // A cancel before the punch leaves only the flag, which gathered and posted read when
        // their answers arrive.
        if (self->done_ || self->cancelled_) return;
        self->cancelled_ = true;
        // Closing the connection ends the punch, whose failure then reads as cancelled.
        if (self->punching_) self->options_.endpoint->close(*self->punching_);
    });
}

void RemoteAccessConnect::finish(Result result) {
    if (done_) return;
    done_ = true;
    // Moved out before the call, so what the completion captured is released once it has run, and
    // a nested finish finds done_ already set.
    auto completion = std::move(completion_);
    completion_ = nullptr;
    if (completion) completion(std::move(result));
}

void RemoteAccessConnect::begin() {
    auto self = shared_from_this();
    // Both at once: the presence and this phone's own addresses.
    options_.signaling->fetchPresence(options_.macID, [self](RemoteSignaling::Outcome<std::optional<MacPresence>> r) {
        self->queue_->dispatch([self, r = std::move(r)] {
            self->presence_ = r;
            // Whichever answer comes second calls gathered; both run on the queue, so exactly one
            // of them finds the other's value in place.
            if (self->candidates_) self->gathered();
        });
    });
    options_.candidates(queue_, [self](RemoteCandidates c) {
        self->queue_->dispatch([self, c = std::move(c)] {
            self->candidates_ = c;
            if (self->presence_) self->gathered();
        });
    });
}

void RemoteAccessConnect::gathered() {
    if (auto* error = std::get_if<RemoteSignalingError>(&*presence_)) return finish(RemoteAccessError(*error));
    const auto& presence = std::get<std::optional<MacPresence>>(*presence_);
    using Kind = RemoteAccessError::Kind;
    if (!presence) return finish(Kind::macNotPublished);
    if (presence->protocolVersion != MacPresence::currentProtocolVersion) return finish(Kind::incompatibleMac);
    const WallTime now = options_.now ? options_.now() : queue_->clock().wallNow();
    if (presence->isStale(now)) return finish(Kind::macOffline);
    std::vector<SocketAddress> own;
    for (const auto& a : candidates_->addresses) {
        if (isUsableCandidate(a)) own.push_back(a);
    }
    if (own.empty() || presence->candidates.empty()) return finish(Kind::noPath);
    if (cancelled_) return finish(Kind::cancelled);

    // The injected time judges only staleness; the request is stamped with the queue's own
    // calendar.
    auto request = ConnectRequest::make(options_.macID, std::move(own), queue_->clock().wallNow());
    auto self = shared_from_this();
    options_.signaling->post(request, [self, request](std::optional<RemoteSignalingError> error) {
        self->queue_->dispatch([self, request, error] { self->posted(request, error); });
    });
}

void RemoteAccessConnect::posted(const ConnectRequest& request, std::optional<RemoteSignalingError> error) {
    // Nothing was stored, so there is nothing to delete.
    if (error) return finish(RemoteAccessError(*error));
    auto self = shared_from_this();
    if (cancelled_) {
        // The cancel came while the post was under way, so the request is stored and has to go
        // before the caller hears.
        return deleteThen(request, [self] { self->finish(RemoteAccessError::Kind::cancelled); });
    }
    const auto& presence = std::get<std::optional<MacPresence>>(*presence_);
    // Set before connect, so a cancel from here on knows which connection to close.
    punching_ = request.connectionID;
    options_.endpoint->connect(request.connectionID, request.token, RemoteRole::initiator, presence->candidates,
                               options_.timeout, queue_, [self, request](RemotePunchingEndpoint::Result result) {
                                   self->queue_->dispatch([self, request, result = std::move(result)] {
                                       self->punched(request, result);
                                   });
                               });
}

void RemoteAccessConnect::punched(const ConnectRequest& request, RemotePunchingEndpoint::Result result) {
    punching_.reset();
    auto self = shared_from_this();
    using Kind = RemoteAccessError::Kind;
    if (auto* error = std::get_if<RemoteConnectError>(&result)) {
        // Read before the delete starts, so a cancel during the delete no longer changes the
        // result. Errors other than cancelled all become noPath.
        const bool cancelled = *error == RemoteConnectError::cancelled || cancelled_;
        return deleteThen(request, [self, cancelled] { self->finish(cancelled ? Kind::cancelled : Kind::noPath); });
    }
    if (cancelled_) {
        // The punch succeeded in spite of the cancel; the caller never gets this stream, so its
        // connection is closed here.
        options_.endpoint->close(request.connectionID);
        return deleteThen(request, [self] { self->finish(RemoteAccessError::Kind::cancelled); });
    }
    // The session is the caller's at once; the request goes in the background.
    finish(RemoteAccessSession{std::get<std::shared_ptr<RemoteStream>>(result), options_.endpoint, request.connectionID});
    // Holds the signaling and the id but not the attempt, which may be destroyed before the delete
    // is answered.
    queue_->post([signaling = options_.signaling, id = request.id] {
        signaling->deleteRequests({id}, [](std::optional<RemoteSignalingError>) {});
    });
}

void RemoteAccessConnect::deleteThen(const ConnectRequest& request, std::function<void()> next) {
    auto self = shared_from_this();
    // The outcome of the delete is ignored: next runs either way, so a failed delete delays the
    // result but does not alter it.
    options_.signaling->deleteRequests({request.id}, [self, next = std::move(next)](std::optional<RemoteSignalingError>) {
        self->queue_->dispatch(next);
    });
}

} // namespace ombrel
