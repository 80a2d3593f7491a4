/*
 * Runs the host's side of phone connections: a control listener, a media server and remote access
 * feed events to the main queue, where they change the shared client list, ports and status.
 * Objects come from make, which hooks up the callbacks, and start then opens the servers. Both
 * servers first try the fixed port and fall back to a free one, and each has its own recorded
 * failure, from which the shown status is worked out. A repeating tick refreshes permissions and
 * displays and releases the input of silent phones.
 */
#include "Velvane/server/CompanionServer.hpp"
#include "Velvane/server/ServerTexts.hpp"

#include "Ombrel/protocol/RemoteService.hpp"

namespace velvane {
namespace {

constexpr std::string_view largerTextKey = "largerTextWhileConnected";
constexpr std::string_view usedFileStagingKey = "usedFileStaging";

} // namespace

// Tag argument: make_shared needs a constructor it can call, and code that cannot name this type
// has to go through make.
struct CompanionServer::Private {};

// The callbacks are set here and not in the constructor, because they need a weak pointer and none
// exists until a shared_ptr owns the object. They hold it weakly so that the collaborators do not
// keep the server alive.
std::shared_ptr<CompanionServer> CompanionServer::make(Collaborators collaborators) {
    auto server = std::make_shared<CompanionServer>(std::move(collaborators), Private{});
    std::weak_ptr<CompanionServer> weak = server;
    server->trust_->setOnChange([weak](const std::optional<TrustedDevice>& device) {
        if (auto self = weak.lock()) self->trustDidChange(device);
    });
    // A phone that proved the code but never reached ready used it up: show a fresh one.
    server->trust_->setOnPairingAbandoned([weak] {
        if (auto self = weak.lock(); self && self->pairingInvite_) self->makePairingInvite();
    });
    server->services_.clipboard->setOnChange([weak](const ombrel::ClipboardContent& content) {
        if (auto self = weak.lock()) self->broadcastClipboard(content);
    });
    server->cleanUpFileStaging();
    server->power_->watchSleep(server->mainQueue_, [weak] {
        if (auto self = weak.lock()) self->macWillSleep();
    });
    return server;
}

// queues, displayList and power are dereferenced here and must not be null; without slowQueues the
// ordinary queues do the slow work too. macSystem_ and keepAwake_ are built from the members, not
// from c, whose pointers have been moved out by then.
CompanionServer::CompanionServer(Collaborators c, Private)
    : mainQueue_(std::move(c.mainQueue)),
      queues_(*c.queues),
      slowQueues_(c.slowQueues ? *c.slowQueues : *c.queues),
      network_(std::move(c.network)),
      trust_(std::move(c.trust)),
      permissions_(std::move(c.permissions)),
      displayList_(std::move(c.displayList)),
      power_(std::move(c.power)),
      defaults_(std::move(c.defaults)),
      downloadsFolder_(std::move(c.downloadsFolder)),
      localIPv4Addresses_(std::move(c.localIPv4Addresses)),
      hardwareAddresses_(std::move(c.hardwareAddresses)),
      macSystem_(*displayList_, *power_),
      keepAwake_(*power_),
      services_(std::move(c.services)),
      mayCleanUpFileStaging_(c.mayCleanUpFileStaging) {
    macName_ = c.computerName.value_or(std::string(ServerTexts::fallbackMacName));
    // The identity arrives either as a key or as the text of why there is none. The text is kept
    // for start, which reports it.
    if (auto* identity = std::get_if<ombrel::StaticIdentity>(&c.identity)) {
        identity_ = *identity;
    } else {
        identityFailure_ = std::get<std::string>(c.identity);
    }
    device_ = ombrel::DeviceInfo{c.deviceID, macName_, ombrel::DeviceInfo::Platform::macOS,
                                 ombrel::RemoteService::protocolVersion};
    // A preference that was never set counts as on.
    largerTextWhileConnected_ = defaults_->boolean(largerTextKey).value_or(true);
    trustedDevices_ = trust_->devices();
}

// A tick or server event that is already queued may still run, but it holds a weak pointer and
// finds the object gone.
CompanionServer::~CompanionServer() {
    tickTimer_.cancel();
    pendingDisconnectAction_.cancel();
    inviteRenewal_.cancel();
    for (auto& [display, timer] : lingering_) timer.cancel();
    if (listener_) listener_->stop();
    if (mediaServer_) mediaServer_->stop();
}

void CompanionServer::notify(Property property) {
    if (observer_) observer_(property);
}

void CompanionServer::setStatus(Status status) {
    // Stored before the observer is told, so that it can read the new status.
    status_ = std::move(status);
    notify(Property::status);
}

std::optional<ombrel::TimePoint> CompanionServer::lastPing(const std::string& clientID) const {
    auto it = liveness_.find(clientID);
    if (it == liveness_.end()) return std::nullopt;
    return it->second.lastPingAt;
}

void CompanionServer::start() {
    // A listener means the server already runs, so a second call does nothing. After a lasting
    // listener failure the pointer is empty and start works again.
    if (listener_) return;
    setStatus(Starting{});
    if (identityFailure_) {
        // Without its own key the host cannot prove who it is; a new key would silently unpair
        // every phone, so it does not listen at all.
        setStatus(Failed{*identityFailure_});
        return;
    }
    if (mediaServer_) {
        // A start after the listener failed for good: the old media server is stopped properly.
        mediaServer_->stop();
        mediaServer_.reset();
        closeSessionsOfStoppedMediaServer();
    }
    // Cleared before the servers start, because creating one can fail at once and record a new
    // reason.
    mediaFailure_.reset();
    listenerFailure_.reset();
    // The two servers are independent: when one cannot be made, the other is still started.
    startMediaServer(fixedPort);
    startControlListener(fixedPort);
    std::weak_ptr<CompanionServer> weak = weak_from_this();
    // Called on restarts too; RemoteAccessHost ignores the call once it has a responder.
    services_.remoteAccess->start([weak](RemoteAccessHosting::Session session) {
        if (auto self = weak.lock()) self->acceptRemoteTransport(std::move(session));
    });
    readDisplays();
    scheduleTick();
}

// Replaces both local servers. The listener pointer has to be reset, or start would return at
// once. Remote access is not stopped here.
void CompanionServer::restart() {
    if (listener_) {
        listener_->stop();
        listener_.reset();
    }
    if (mediaServer_) {
        mediaServer_->stop();
        mediaServer_.reset();
        closeSessionsOfStoppedMediaServer();
    }
    tickTimer_.cancel();
    start();
}

void CompanionServer::closeSessionsOfStoppedMediaServer() {
    // Their senders were registered with the media server that just stopped, and its port may not
    // come back: the phones reconnect and learn the new port. No lock or sleep follows these ends.
    for (auto& client : clients_) {
        // Remote clients get their media over another endpoint, and clients without a session have
        // nothing registered with this server.
        if (client.remote || !client.sessionID) continue;
        client.suppressDisconnectAction = true;
        client.connection->close();
    }
}

void CompanionServer::startMediaServer(std::uint16_t port) {
    std::shared_ptr<ombrel::MediaServer> server;
    try {
        server = network_->makeMediaServer(port);
    } catch (const std::exception& e) {
        mediaFailure_ = e.what();
        setStatus(Failed{e.what()});
        return;
    }
    // Stored before the start, since handleMediaServerEvent drops events from a server that is not
    // the current one. If making the server throws, the pointer stays empty.
    mediaServer_ = server;
    std::weak_ptr<CompanionServer> weak = weak_from_this();
    // The server keeps the callback, so a strong pointer to itself would never let it go.
    std::weak_ptr<ombrel::MediaServer> weakServer = server;
    server->start(mainQueue_, [weak, weakServer, port](const ombrel::MediaServer::Event& event) {
        auto self = weak.lock();
        auto server = weakServer.lock();
        if (self && server) self->handleMediaServerEvent(event, port, server);
    });
}

// Needs identity_ to be set; start returns early when there is none. Port 0 lets the system choose
// a free port.
void CompanionServer::startControlListener(std::uint16_t port) {
    std::shared_ptr<ListenerHandle> listener;
    try {
        listener = network_->makeListener(port, macName_, *identity_, device_, trust_->authorizer());
    } catch (const std::exception& e) {
        listenerFailure_ = e.what();
        setStatus(Failed{e.what()});
        return;
    }
    listener_ = listener;
    std::weak_ptr<CompanionServer> weak = weak_from_this();
    std::weak_ptr<ListenerHandle> weakListener = listener;
    listener->start(mainQueue_, [weak, weakListener, port](const ombrel::ControlListener::Event& event) {
        auto self = weak.lock();
        auto listener = weakListener.lock();
        if (self && listener) self->handleListenerEvent(event, port, listener);
    });
}

void CompanionServer::handleListenerEvent(const ombrel::ControlListener::Event& event, std::uint16_t requestedPort,
                                          const std::shared_ptr<ListenerHandle>& listener) {
    if (listener != listener_) return; // from a listener already replaced
    if (auto* ready = std::get_if<ombrel::ControlListener::Ready>(&event)) {
        controlPort_ = ready->port;
        log_.info("Listening on port " + std::to_string(ready->port));
        showStatusAfterEvent();
    } else if (auto* connection = std::get_if<ombrel::ControlListener::Connection>(&event)) {
        accept(connection->connection, std::nullopt);
    } else if (auto* failed = std::get_if<ombrel::ControlListener::Failed>(&event)) {
        listener_->stop();
        listener_.reset();
        // The fallback asks for port 0, which is not the fixed port, so a second failure ends
        // below instead of trying for ever.
        if (failed->addressInUse && requestedPort == fixedPort) {
            log_.info("Port " + std::to_string(fixedPort) + " is taken; listening on another port");
            startControlListener(0);
            return;
        }
        listenerFailure_ = failed->reason;
        setStatus(Failed{failed->reason});
    }
}

// With the listener ready but a media failure recorded, the status is Failed, not Advertising.
// With neither a failure nor a known control port, the status stays as it is.
void CompanionServer::showStatusAfterEvent() {
    // A media server that failed for good stays visible: phones could connect but see nothing.
    if (mediaFailure_) {
        setStatus(Failed{*mediaFailure_});
    } else if (controlPort_ && listener_ && !listenerFailure_) {
        setStatus(Advertising{*controlPort_});
    }
}

void CompanionServer::handleMediaServerEvent(const ombrel::MediaServer::Event& event, std::uint16_t requestedPort,
                                             const std::shared_ptr<ombrel::MediaServer>& server) {
    if (server != mediaServer_) return;
    if (auto* ready = std::get_if<ombrel::MediaServer::Ready>(&event)) {
        mediaPort_ = ready->port;
        mediaFailure_.reset();
    } else if (auto* failed = std::get_if<ombrel::MediaServer::Failed>(&event)) {
        mediaServer_->stop();
        mediaServer_.reset();
        // Needed even when another port is tried next: the phones still hold the old one.
        closeSessionsOfStoppedMediaServer();
        if (failed->addressInUse && requestedPort == fixedPort) {
            log_.info("Media port " + std::to_string(fixedPort) + " is taken; using another port");
            startMediaServer(0);
            return;
        }
        mediaFailure_ = std::string(ServerTexts::videoFailurePrefix) + failed->reason;
        setStatus(Failed{*mediaFailure_});
    } else if (auto* subscribed = std::get_if<ombrel::MediaServer::Subscribed>(&event)) {
        remoteMediaSubscribed(subscribed->sessionID);
    }
}

// Arms a one-shot timer. Cancelling the former one first keeps a single chain of ticks, also when
// start runs again.
void CompanionServer::scheduleTick() {
    tickTimer_.cancel();
    std::weak_ptr<CompanionServer> weak = weak_from_this();
    tickTimer_ = mainQueue_->postAfter(tickInterval, [weak] {
        if (auto self = weak.lock()) {
            // Armed before the work, so if the tick leads to a restart, that cancels this timer
            // and does not leave a second chain behind.
            self->scheduleTick();
            self->tick();
        }
    });
}

void CompanionServer::tick() {
    std::weak_ptr<CompanionServer> weak = weak_from_this();
    refreshPermissions();
    if (weak.expired()) return;
    releaseInputOnSilence();
    refreshDisplays({});
}

// Compares the permissions before and after the refresh, so phones hear about changes and not
// about every tick.
void CompanionServer::refreshPermissions() {
    const auto before = currentPermissions();
    permissions_->refresh();
    const auto after = currentPermissions();
    if (before == after) return;
    for (auto& client : clients_) {
        if (client.isSignedIn()) client.connection->send(ombrel::ControlMessage::Permissions{after});
    }
    // Accessibility has no part in display scaling, so a change of that alone stops at the
    // message.
    if (before.screenRecording != after.screenRecording) reconcileDisplayScaling({});
}

// Guards against keys or buttons staying pressed when a phone falls silent without disconnecting.
// A silence exactly as long as the limit does not count yet.
void CompanionServer::releaseInputOnSilence() {
    const auto now = mainQueue_->now();
    for (const auto& client : clients_) {
        if (!client.isSignedIn()) continue;
        auto entry = liveness_.find(client.id);
        if (entry == liveness_.end()) continue;
        if (entry->second.inputReleasedForSilence) continue;
        if (now - entry->second.lastMessageAt <= silenceLimit) continue;
        // Marked even when another phone owns the input, so each silence is handled once. The
        // release itself is for the owner: a silent onlooker must not let go of what another phone
        // holds.
        entry->second.inputReleasedForSilence = true;
        if (inputOwner_ == client.id) services_.injector->releaseAll();
    }
}

// Connections that break because of the sleep must not lock the screen or send the computer to
// sleep again, so a waiting action is dropped and the present clients are marked.
void CompanionServer::macWillSleep() {
    pendingDisconnectAction_.cancel();
    pendingDisconnectAction_ = {};
    for (auto& client : clients_) client.suppressDisconnectAction = true;
}

void CompanionServer::cleanUpFileStaging() {
    if (!mayCleanUpFileStaging_) return;
    // Unset and false both stop here, so the downloads folder is not even asked for unless staging
    // was used.
    if (defaults_->boolean(usedFileStagingKey) != true) return;
    if (auto folder = downloadsFolder_()) ombrel::FileReceiver::removeStaleParts(*folder);
}

ombrel::MacPermissions CompanionServer::currentPermissions() const {
    return ombrel::MacPermissions{permissions_->screenRecording(), permissions_->accessibility()};
}

// A failure is logged and goes no further, so the caller carries on with the screen unlocked.
void CompanionServer::lockScreen() {
    try {
        macSystem_.lockNow();
    } catch (const std::exception& e) {
        log_.error(std::string("The screen was not locked: ") + e.what());
    }
}

void CompanionServer::sleepNow() {
    try {
        macSystem_.sleepNow();
    } catch (const std::exception& e) {
        log_.error(std::string("The computer did not go to sleep: ") + e.what());
    }
}

} // namespace velvane
