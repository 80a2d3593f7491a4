// Client sessions: acceptance, the connection's events, session start and tear-down, Forget and
// Disconnect, and the services that follow the number of signed-in phones.

#include "Velvane/server/CompanionServer.hpp"

#include "Ombrel/coding/ByteOrder.hpp"
#include "Ombrel/crypto/Crypto.hpp"
#include "Ombrel/crypto/RandomUUID.hpp"

#include <algorithm>
#include <array>

namespace velvane {

// Carries a connection from acceptance to removal. accept stores a Client under a random id before
// starting the connection, and handleConnectionEvent turns that id into a current index for each
// event: Ready leads to startSession, a message to handleMessage, the rest to tearDown. Clients
// live in a vector, so pointers and indexes, including the pointer returned here, are good only
// until an insertion or removal; the id is the lasting handle. forget and disconnect merely mark
// the client and close its connection, leaving the cleanup to tearDown.
CompanionServer::Client* CompanionServer::findClient(const std::string& clientID) {
    auto it = std::find_if(clients_.begin(), clients_.end(), [&](const Client& c) { return c.id == clientID; });
    return it == clients_.end() ? nullptr : &*it;
}

std::optional<std::size_t> CompanionServer::indexOf(const std::string& clientID) const {
    for (std::size_t i = 0; i < clients_.size(); ++i) {
        if (clients_[i].id == clientID) return i;
    }
    return std::nullopt;
}

void CompanionServer::acceptRemoteTransport(RemoteAccessHosting::Session session) {
    if (!identity_) return;
    auto connection =
        network_->makeConnection(session.stream, ombrel::ControlRole::server(trust_->authorizer()), *identity_, device_);
    accept(std::move(connection), RemotePath{std::move(session.endpoint), session.connectionID});
}

void CompanionServer::accept(std::shared_ptr<ombrel::ControlConnection> connection, std::optional<RemotePath> remote) {
    Client client;
    client.id = ombrel::randomUUID();
    client.connection = connection;
    client.remote = std::move(remote);
    client.connectedAt = mainQueue_->clock().wallNow();
    // Provisional: startSession chooses the display again from a fresh list.
    client.displayID = mainDisplayID();
    const std::string id = client.id;
    // Must come before start, because handleConnectionEvent drops events whose id is not in the
    // list.
    clients_.push_back(std::move(client));
    liveness_[id] = Liveness{std::nullopt, mainQueue_->now(), false};
    notify(Property::clients);

    std::weak_ptr<CompanionServer> weak = weak_from_this();
    // The handler keeps the id rather than an index, which would point at another phone once an
    // earlier client is erased. The weak pointer keeps a connection from prolonging the server's
    // life.
    connection->start(mainQueue_, [weak, id](const ombrel::ControlConnection::Event& event) {
        if (auto self = weak.lock()) self->handleConnectionEvent(event, id);
    });
}

void CompanionServer::handleConnectionEvent(const ombrel::ControlConnection::Event& event, const std::string& clientID) {
    auto index = indexOf(clientID);
    if (!index) return;
    if (auto* ready = std::get_if<ombrel::ControlConnection::Ready>(&event)) {
        startSession(*index, *ready);
    } else if (auto* message = std::get_if<ombrel::ControlConnection::Message>(&event)) {
        handleMessage(message->message, *index);
    } else {
        tearDown(*index);
    }
}

std::uint32_t CompanionServer::drawSessionID() const {
    // Uniform over 1 ... 2^32 - 1, and never one a live session already holds: media datagrams
    // find their session by this number alone.
    for (;;) {
        std::uint32_t value = 0;
        // Bytes 00 00 01 02 give 258; four zero bytes are drawn again.
        do {
            std::array<std::uint8_t, 4> bytes{};
            ombrel::fillRandom(bytes);
            value = *ombrel::readUInt32BigEndian(bytes, 0);
        } while (value == 0);
        // A client still in its handshake has an empty sessionID, which equals no number and so
        // never blocks a draw.
        const bool taken = std::any_of(clients_.begin(), clients_.end(),
                                       [&](const Client& c) { return c.sessionID == value; });
        if (!taken) return value;
    }
}

void CompanionServer::startSession(std::size_t index, const ombrel::ControlConnection::Ready& ready) {
    // The phone may have been forgotten while its handshake ran; only a phone still trusted (or
    // whose own pairing this completes) gets a session.
    if (trust_->confirm(ready.peer) == TrustStore::Admission::refused) {
        log_.info("Closing a connection whose phone is no longer trusted");
        clients_[index].connection->close();
        return;
    }
    const std::uint32_t sessionID = drawSessionID();
    std::shared_ptr<ombrel::MediaSender> sender;
    // The media path depends on how the phone came in. A remote phone gets a sender made here,
    // which is attached once a datagram arrives through the endpoint; a local phone gets one
    // registered with the shared media server.
    if (clients_[index].remote) {
        sender = std::make_shared<ombrel::MediaSender>(sessionID, ready.keys);
        const RemotePath path = *clients_[index].remote;
        std::weak_ptr<CompanionServer> weak = weak_from_this();
        // The endpoint's handler can outlive this session, so it holds the server, sender and
        // endpoint weakly. After tearDown releases the sender, late datagrams are ignored.
        std::weak_ptr<ombrel::MediaSender> weakSender = sender;
        std::weak_ptr<RemoteMediaEndpoint> weakEndpoint = path.endpoint;
        const auto connectionID = path.connectionID;
        path.endpoint->setMediaHandler(
            connectionID, mainQueue_,
            [weak, weakSender, weakEndpoint, connectionID, sessionID](std::span<const std::uint8_t> datagram) {
                auto self = weak.lock();
                auto sender = weakSender.lock();
                if (!self || !sender) return;
                auto send = [weakEndpoint, connectionID](std::vector<ombrel::Bytes> datagrams) {
                    if (auto endpoint = weakEndpoint.lock()) endpoint->sendMediaBatch(std::move(datagrams), connectionID);
                };
                if (sender->attachRemote(datagram, send)) self->remoteMediaSubscribed(sessionID);
            });
    } else {
        // A local phone cannot receive media without a running server and a known port, so its
        // connection closes before peer and sessionID are filled in.
        if (!mediaServer_ || !mediaPort_) {
            clients_[index].connection->close();
            return;
        }
        sender = mediaServer_->registerSender(sessionID, ready.keys);
    }

    Client& client = clients_[index];
    client.peer = ready.peer;
    client.sessionID = sessionID;
    trust_->rename(ready.peer.staticKey, ready.peer.device.name);
    client.sender = sender;
    // Reads the list afresh so that the choice below and the SessionReady message rest on the same
    // displays.
    readDisplays();

    std::optional<ombrel::DisplayInfo> chosen;
    for (const auto& display : displays_) {
        if (display.isMain) {
            chosen = display;
            break;
        }
    }
    if (!chosen && !displays_.empty()) chosen = displays_.front();
    Client& current = clients_[index];
    // With an empty list chosen stays empty, mainDisplayID() gives 0, and the phone receives a
    // session without a display.
    current.displayID = chosen ? chosen->id : mainDisplayID();
    services_.injector->setDisplayID(current.displayID);

    ombrel::SessionInfo info;
    info.mediaPort = mediaPort_.value_or(0);
    info.sessionID = sessionID;
    info.display = chosen;
    info.displays = displays_;
    info.permissions = currentPermissions();
    info.wakeAddresses = hardwareAddresses_();
    current.connection->send(ombrel::ControlMessage::SessionReady{info});
    notify(Property::clients);
    updateSessionServices();
}

void CompanionServer::remoteMediaSubscribed(std::uint32_t sessionID) {
    for (auto& client : clients_) {
        if (client.sessionID == sessionID) {
            // A phone that has just subscribed missed the earlier frames, and a decoder needs a
            // keyframe to begin. Without a running streamer there is nothing to ask.
            if (client.streamer) client.streamer->requestKeyframe();
            return;
        }
    }
}

void CompanionServer::tearDown(std::size_t index) {
    // Moved out and erased first, so that the steps below, which walk clients_, no longer count
    // this phone. The local copy keeps its streamers and sender alive until they are stopped.
    Client client = std::move(clients_[index]);
    clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(index));
    liveness_.erase(client.id);
    notify(Property::clients);

    if (client.streamer) client.streamer->stop();
    if (client.audio) client.audio->stop();
    for (auto& [id, receiver] : client.receivers) receiver->cancel();
    // Only the phone that owns the input releases it; another phone's departure must not let go of
    // keys the owner is holding.
    if (client.isSignedIn() && inputOwner_ == client.id) {
        services_.injector->releaseAll();
        inputOwner_.reset();
    }
    // Mirrors startSession: a remote sender is stopped directly, while a local one is taken off
    // the media server by its session number. The last branch covers a sender left after the media
    // server has gone.
    if (client.remote) {
        if (client.sender) client.sender->stop();
    } else if (client.sessionID && mediaServer_) {
        mediaServer_->unregister(*client.sessionID);
    } else if (client.sender) {
        client.sender->stop();
    }
    // forget and disconnect set suppressDisconnectAction, so ending a session from this side does
    // not trigger the phone's chosen action.
    if (client.isSignedIn() && !client.suppressDisconnectAction) {
        scheduleDisconnectAction(client.preferences.disconnectAction, client.isLeaving ? leavingDelay : droppedDelay);
    }
    updateSessionServices();
    std::set<std::uint32_t> restoreNow;
    // A phone that left on purpose or was sent away gives its display back at once. A dropped one
    // lets it linger, so a quick return needs no second mode switch. A display another phone still
    // streams stays in wanted either way.
    if (client.isLeaving || client.suppressDisconnectAction) restoreNow.insert(client.displayID);
    reconcileDisplayScaling(restoreNow);
}

void CompanionServer::forget(const TrustedDevice& device) {
    // Trust goes first, so a handshake finishing meanwhile is checked by startSession against the
    // updated store.
    trust_->remove(device.id);
    // Closing may report at once; collect first.
    std::vector<std::shared_ptr<ombrel::ControlConnection>> toClose;
    for (auto& client : clients_) {
        if (client.isSignedIn() && client.peer->staticKey == device.publicKey) {
            client.suppressDisconnectAction = true;
            toClose.push_back(client.connection);
        }
    }
    for (auto& connection : toClose) connection->close();
}

void CompanionServer::disconnect(const std::string& clientID) {
    Client* client = findClient(clientID);
    if (!client) return;
    client->suppressDisconnectAction = true;
    client->connection->sendAndClose(ombrel::ControlMessage::Leaving{});
}

void CompanionServer::updateSessionServices() {
    bool anySignedIn = false;
    bool anyClipboardSync = false;
    for (const auto& client : clients_) {
        if (!client.isSignedIn()) continue;
        anySignedIn = true;
        anyClipboardSync = anyClipboardSync || client.preferences.clipboardSync;
    }
    // Recomputed from all clients rather than counted up and down, so a missed or repeated call
    // cannot leave a wrong tally.
    keepAwake_.setActive(anySignedIn);
    if (anyClipboardSync) {
        services_.clipboard->start();
    } else {
        services_.clipboard->stop();
    }
}

void CompanionServer::broadcastClipboard(const ombrel::ClipboardContent& content) {
    for (auto& client : clients_) {
        if (client.isSignedIn() && client.preferences.clipboardSync) {
            client.connection->send(ombrel::ControlMessage::Clipboard{content});
        }
    }
}

} // namespace velvane
