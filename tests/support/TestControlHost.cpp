/*
 * Runs a media server and a control listener in the test's process and plays the host's part
 * towards connecting phones. Listener, connection and media events are delivered through
 * mainQueue_, where the connection and sender lists are kept, while the trust decision has its own
 * mutex because it runs elsewhere. A connection is admitted by authorize, gets a session and a
 * media sender when it becomes ready, and loses both when it closes. What happened goes into logs
 * that the test's thread waits on.
 */
#include "support/TestControlHost.hpp"

#include "Ombrel/crypto/RandomUUID.hpp"
#include "Ombrel/control/Pairing.hpp"
#include "Ombrel/control/PairingInvite.hpp"
#include "Ombrel/protocol/RemoteService.hpp"

#include <algorithm>
#include <future>
#include <stdexcept>

namespace ombrel {

TestControlHost::TestControlHost(Options options) : options_(std::move(options)) {
    mainQueue_ = pool_.makeQueue("test host");
    // The media server comes up before the listener, so mediaPort_ is already set when the first
    // phone is greeted with it.
    mediaServer_ = MediaServer::create(pool_, 0);
    mediaServer_->start(mainQueue_, [this](const MediaServer::Event& event) { handleMediaEvent(event); });
    bool mediaSettled = mediaEvents_.waitForCount(1);
    for (const auto& event : mediaEvents_.snapshot()) {
        if (auto ready = std::get_if<MediaServer::Ready>(&event)) mediaPort_ = ready->port;
    }
    // Any first event ends the wait, a failure too, so the port is checked as well: it stays 0
    // unless a Ready event supplied it.
    if (!mediaSettled || mediaPort_ == 0) throw std::runtime_error("the test host's media server did not start");
    device_ = DeviceInfo{randomUUID(), "Test Host", DeviceInfo::Platform::macOS,
                         RemoteService::protocolVersion};
    listener_ = ControlListener::make(
        pool_, options_.port, options_.serviceName, identity_, device_,
        [this](const HandshakeHello& hello) { return authorize(hello); }, options_.advertiser);
    listener_->start(mainQueue_, [this](const ControlListener::Event& event) { handleListenerEvent(event); });
    bool settled = listenerEvents_.waitForCount(1);
    if (!settled) throw std::runtime_error("the test host's listener did not start");
    for (const auto& event : listenerEvents_.snapshot()) {
        // A failure also counts as the first event, so the log is searched for one before the
        // constructor may return normally.
        if (auto failed = std::get_if<ControlListener::Failed>(&event)) {
            throw std::runtime_error("the test host's listener failed: " + failed->reason);
        }
        if (auto ready = std::get_if<ControlListener::Ready>(&event)) port_ = ready->port;
    }
}

// Listener and media server are stopped first, then the connections are closed in a task on
// mainQueue_, because the event handlers change the same lists there. The destructor waits for
// that task before it stops the pool that runs it.
TestControlHost::~TestControlHost() {
    listener_->stop();
    mediaServer_->stop();
    std::promise<void> closed;
    mainQueue_->post([this, &closed] {
        for (auto& connection : connections_) connection->close();
        connections_.clear();
        senders_.clear();
        closed.set_value();
    });
    closed.get_future().wait_for(std::chrono::seconds(30));
    listener_.reset();
    pool_.stop();
}

Bytes TestControlHost::publicKey() const {
    return Bytes(identity_.publicKey().begin(), identity_.publicKey().end());
}

// Each call replaces the secret, so a link from an earlier call no longer admits a new phone.
// Phones already trusted are unaffected. The link carries port_, which the constructor has set by
// then.
std::string TestControlHost::beginPairing() {
    PairingInvite invite{device_.id, device_.name, publicKey(), Pairing::makeSecret(), {"127.0.0.1"}, port_,
                         RemoteService::protocolVersion};
    std::lock_guard lock(mutex_);
    secret_ = invite.secret;
    return invite.link();
}

void TestControlHost::trust(const Bytes& phoneKey) {
    std::lock_guard lock(mutex_);
    trusted_.push_back(phoneKey);
}

bool TestControlHost::isTrusted(const Bytes& phoneKey) const {
    std::lock_guard lock(mutex_);
    return std::find(trusted_.begin(), trusted_.end(), phoneKey) != trusted_.end();
}

// A known key is accepted before the secret is looked at, so a trusted phone that reconnects does
// not use up a pending invitation. The proof is checked against the secret and both sides' public
// keys. A wrong proof leaves the secret in place for another try.
HandshakeDecision TestControlHost::authorize(const HandshakeHello& hello) {
    std::lock_guard lock(mutex_);
    if (std::find(trusted_.begin(), trusted_.end(), hello.staticKey) != trusted_.end()) {
        return HandshakeDecision::accept();
    }
    if (secret_ && hello.pairingProof &&
        Pairing::isValidProof(*hello.pairingProof, *secret_, hello.staticKey, publicKey())) {
        // Checking and clearing the secret happen under one lock, so of two phones arriving with
        // the same link only the first is paired.
        secret_.reset();
        trusted_.push_back(hello.staticKey);
        return HandshakeDecision::accept();
    }
    return HandshakeDecision::reject(options_.refusalText);
}

void TestControlHost::handleListenerEvent(const ControlListener::Event& event) {
    if (auto incoming = std::get_if<ControlListener::Connection>(&event)) {
        auto connection = incoming->connection;
        if (options_.onConnection) options_.onConnection(connection);
        // connections_ holds the host's own reference. The handler below captures a weak one, so
        // it does not itself keep the connection alive.
        connections_.push_back(connection);
        std::weak_ptr<ControlConnection> weak = connection;
        connection->start(mainQueue_, [this, weak](const ControlConnection::Event& e) {
            if (auto strong = weak.lock()) handleConnectionEvent(strong, e);
        });
        return; // not logged: the log would keep every connection ever accepted alive
    }
    listenerEvents_.push(event);
}

// The caller holds a strong reference during this call, so `connection` stays valid after it is
// erased from connections_. Logs are written last in each branch: a test woken by readyPeers_,
// messages_ or closedReasons_ finds the replies already handed over, or the session already taken
// down.
void TestControlHost::handleConnectionEvent(const std::shared_ptr<ControlConnection>& connection,
                                            const ControlConnection::Event& event) {
    if (auto ready = std::get_if<ControlConnection::Ready>(&event)) {
        const auto sessionID = nextSessionID_++;
        sessions_[connection.get()] = sessionID;
        // The sender is registered before the phone is told its session ID, so a subscription that
        // names the ID finds its sender.
        senders_[sessionID] = mediaServer_->registerSender(sessionID, ready->keys);
        if (options_.sendsSessionReady) {
            SessionInfo info;
            info.mediaPort = mediaPort_;
            info.sessionID = sessionID;
            info.wakeAddresses = {"02:00:00:00:00:01"};
            connection->send(ControlMessage::SessionReady{info});
        }
        readyPeers_.push(ready->peer);
    } else if (auto message = std::get_if<ControlConnection::Message>(&event)) {
        if (auto ping = std::get_if<ControlMessage::Ping>(&message->message)) {
            connection->send(ControlMessage::Pong{ping->id, ping->sentAt});
        } else if (std::holds_alternative<ControlMessage::StartAudio>(message->message) && options_.media) {
            connection->send(ControlMessage::AudioFormat{options_.media->audioFormat});
        } else if (std::holds_alternative<ControlMessage::ListApps>(message->message)) {
            for (const auto& page : options_.appPages) connection->send(ControlMessage::Apps{page});
        }
        // Every message is logged, also those answered above and those that get no answer.
        messages_.push(message->message);
    } else if (auto closed = std::get_if<ControlConnection::Closed>(&event)) {
        if (auto session = sessions_.find(connection.get()); session != sessions_.end()) {
            mediaServer_->unregister(session->second);
            senders_.erase(session->second);
            // The map is keyed by the connection's address, which a later connection may reuse, so
            // the entry must go with the connection.
            sessions_.erase(session);
        }
        std::erase(connections_, connection);
        closedReasons_.push(closed->reason);
    } else if (auto rejected = std::get_if<ControlConnection::Rejected>(&event)) {
        std::erase(connections_, connection);
        closedReasons_.push(rejected->reason);
    }
}

// A subscription triggers the whole prepared media at once, all audio packets first and then all
// video frames. Nothing is sent when the session has closed meanwhile, since its sender is then
// gone from senders_. The event is logged after the sending.
void TestControlHost::handleMediaEvent(const MediaServer::Event& event) {
    if (auto subscribed = std::get_if<MediaServer::Subscribed>(&event); subscribed && options_.media) {
        if (auto sender = senders_.find(subscribed->sessionID); sender != senders_.end()) {
            for (const auto& packet : options_.media->audioPackets) sender->second->sendAudio(packet);
            for (const auto& frame : options_.media->frames) sender->second->sendVideo(frame);
        }
    }
    mediaEvents_.push(event);
}

// Returns before anything is sent. The task owns a copy of the message and goes through
// connections_ on mainQueue_, so it reaches the connections present when it runs, not those
// present at the call.
void TestControlHost::sendToAll(const ControlMessage& message) {
    mainQueue_->post([this, message] {
        for (auto& connection : connections_) connection->send(message);
    });
}

} // namespace ombrel
