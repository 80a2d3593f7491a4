/*
 * Runs both ends of a file transfer over a loopback connection. The host accepts a connection,
 * makes a receiver for each offer and feeds it the chunks that follow; the phone passes the host's
 * answers to its sender and logs the outcome. The host's session table is touched on mainQueue_
 * alone once connections arrive, which is why it has no lock. Callbacks hold weak pointers to
 * connections, senders and receivers, so that these do not keep each other alive. Tests wait on
 * the logs rather than on the queues.
 */
#include "support/FileTransferPeers.hpp"

#include "Ombrel/crypto/RandomUUID.hpp"
#include "Ombrel/protocol/RemoteService.hpp"

#include <algorithm>
#include <future>
#include <stdexcept>

namespace ombrel {

namespace {

Bytes keyBytes(const StaticIdentity& identity) {
    return Bytes(identity.publicKey().begin(), identity.publicKey().end());
}

// Finds the transfer ID by the shape of the message: an offer carries it inside offer, others
// directly as id, and a message with neither gives 0. The number alone decides nothing, as
// handleConnectionEvent also checks the message type before it acts.
std::uint32_t fileID(const ControlMessage& message) {
    return std::visit(
        [](const auto& m) -> std::uint32_t {
            if constexpr (requires { m.offer.id; }) {
                return m.offer.id;
            } else if constexpr (requires { m.id; }) {
                return static_cast<std::uint32_t>(m.id);
            } else {
                return 0;
            }
        },
        static_cast<const ControlMessage::variant&>(message));
}

} // namespace

// Blocks until the listener reports a port, and throws when it fails or no report comes in time,
// so a constructed host has a usable port().
FileReceivingHost::FileReceivingHost(std::filesystem::path downloads, Bytes trustedPhoneKey)
    : downloads_(std::move(downloads)), trustedPhoneKey_(std::move(trustedPhoneKey)) {
    mainQueue_ = pool_.makeQueue("file host");
    const DeviceInfo device{randomUUID(), "File Host", DeviceInfo::Platform::macOS,
                            RemoteService::protocolVersion};
    listener_ = ControlListener::make(pool_, 0, std::nullopt, identity_, device,
                                      [key = trustedPhoneKey_](const HandshakeHello& hello) {
                                          return hello.staticKey == key ? HandshakeDecision::accept()
                                                                        : HandshakeDecision::reject("Not trusted.");
                                      });
    listener_->start(mainQueue_, [this](const ControlListener::Event& event) {
        if (auto ready = std::get_if<ControlListener::Ready>(&event)) listening_.push(ready->port);
        // Port 0 marks failure, as a bound listener has a nonzero port. It also wakes the
        // constructor, which would otherwise wait out its timeout.
        if (std::holds_alternative<ControlListener::Failed>(event)) listening_.push(0);
        if (auto incoming = std::get_if<ControlListener::Connection>(&event)) {
            auto connection = incoming->connection;
            // Entered before start, because handleConnectionEvent ignores connections it does not
            // find in the table.
            sessions_[connection.get()].connection = connection;
            // A strong pointer in the connection's own handler would keep the connection alive
            // through itself.
            std::weak_ptr<ControlConnection> weak = connection;
            connection->start(mainQueue_, [this, weak](const ControlConnection::Event& e) {
                if (auto strong = weak.lock()) handleConnectionEvent(strong, e);
            });
        }
    });
    if (!listening_.waitForCount(1) || listening_.snapshot().front() == 0) {
        throw std::runtime_error("the file host could not listen");
    }
    port_ = listening_.snapshot().front();
}

FileReceivingHost::~FileReceivingHost() {
    listener_->stop();
    std::promise<void> closed;
    // The sessions belong to mainQueue_, so they are ended there while pool_ still has running
    // threads. The pools stop afterwards, but still in the destructor's body, before the logs that
    // the callbacks push to are destroyed.
    mainQueue_->post([this, &closed] {
        for (auto& [key, session] : sessions_) {
            for (auto& [id, receiver] : session.receivers) receiver->cancel();
            session.connection->close();
        }
        sessions_.clear();
        closed.set_value();
    });
    closed.get_future().wait_for(std::chrono::seconds(30));
    listener_.reset();
    slowPool_.stop();
    pool_.stop();
}

Bytes FileReceivingHost::publicKey() const { return keyBytes(identity_); }

void FileReceivingHost::handleConnectionEvent(const std::shared_ptr<ControlConnection>& connection,
                                              const ControlConnection::Event& event) {
    auto found = sessions_.find(connection.get());
    if (found == sessions_.end()) return;
    Session& session = found->second;
    if (event.isFinal()) {
        for (auto& [id, receiver] : session.receivers) receiver->cancel();
        // This ends the life of session and its receivers, so neither may be used below. The log
        // entry comes last: whoever it wakes finds the session already removed.
        sessions_.erase(found);
        closed_.push(true);
        return;
    }
    auto message = std::get_if<ControlConnection::Message>(&event);
    if (!message) return;
    const ControlMessage& m = message->message;
    const std::uint32_t id = fileID(m);
    auto receiver = session.receivers.find(id);

    if (auto offer = std::get_if<ControlMessage::FileOffer>(&m)) {
        // The running receiver is left alone; only the second offer is turned down.
        if (receiver != session.receivers.end()) {
            connection->send(ControlMessage::FileFailed{id, "A transfer with this ID is already running."});
            return;
        }
        std::weak_ptr<ControlConnection> weak = connection;
        auto made = FileReceiver::make(
            offer->offer, downloads_, &FileReceiver::volumeFreeSpace,
            [weak](const ControlMessage& answer) {
                if (auto strong = weak.lock()) strong->send(answer);
            },
            pool_.makeQueue(std::string(FileReceiver::queueLabel)), slowPool_.makeQueue("file saving"));
        // Stored before start, so that the end handler can find the entry it has to remove.
        session.receivers[id] = made;
        std::weak_ptr<FileReceiver> weakReceiver = made;
        made->start(mainQueue_, [this, weak, weakReceiver, id](const FileReceiver::Event& end) {
            // Logged before the checks below, so an end is recorded even when its connection or
            // receiver is gone.
            events_.push(end);
            auto strong = weak.lock();
            auto receiverNow = weakReceiver.lock();
            if (!strong || !receiverNow) return;
            auto session = sessions_.find(strong.get());
            if (session == sessions_.end()) return;
            auto entry = session->second.receivers.find(id);
            // The ID may have been taken again. If transfer 7 is cancelled and offered anew, the
            // late end of the first receiver must not remove the second one, so the pointers are
            // compared too.
            if (entry != session->second.receivers.end() && entry->second == receiverNow) {
                session->second.receivers.erase(entry);
            }
        });
    } else if (receiver == session.receivers.end()) {
        return; // an id nobody is receiving: ignored
    } else if (auto chunk = std::get_if<ControlMessage::FileChunk>(&m)) {
        receiver->second->write(chunk->offset, chunk->data);
    } else if (std::holds_alternative<ControlMessage::FileEnd>(m)) {
        receiver->second->finish();
    } else if (std::holds_alternative<ControlMessage::FileCancel>(m)) {
        // Holds the receiver past the erase, which may drop the last other reference. The ID is
        // free again before the cancel runs.
        auto removed = receiver->second;
        session.receivers.erase(receiver);
        removed->cancel();
    }
}

FileSendingPhone::FileSendingPhone() { eventQueue_ = pool_.makeQueue("phone"); }

// Both objects are closed and released while their queues can still run, and the pool stops before
// the logs their handlers write to are destroyed.
FileSendingPhone::~FileSendingPhone() {
    if (sender_) sender_->close();
    if (connection_) connection_->close();
    connection_.reset();
    sender_.reset();
    pool_.stop();
}

Bytes FileSendingPhone::publicKey() const { return keyBytes(identity_); }

bool FileSendingPhone::connect(std::uint16_t port, const Bytes& hostKey) {
    const DeviceInfo device{randomUUID(), "Pocket", DeviceInfo::Platform::iOS,
                            RemoteService::protocolVersion};
    connection_ = ControlConnection::connect({"127.0.0.1", port}, ControlRole::client(hostKey),
                                             identity_, device, pool_);
    std::weak_ptr<ControlConnection> weakConnection = connection_;
    sender_ = FileSender::make(pool_.makeQueue(std::string(FileSender::queueLabel)),
                               [weakConnection](const ControlMessage& message) {
                                   if (auto connection = weakConnection.lock()) connection->send(message);
                               });
    // Set before the connection starts, so no answer from the host can come before the handler is
    // in place.
    sender_->setHandler(eventQueue_, [this](const FileSender::Event& event) {
        events_.push(event);
        if (std::holds_alternative<FileSender::Saved>(event) || std::holds_alternative<FileSender::Failed>(event)) {
            ends_.push(event);
        }
    });
    std::weak_ptr<FileSender> weakSender = sender_;
    connection_->start(eventQueue_, [this, weakSender](const ControlConnection::Event& event) {
        if (auto message = std::get_if<ControlConnection::Message>(&event)) {
            if (auto sender = weakSender.lock()) sender->handle(message->message);
        }
        connectionEvents_.push(event);
    });
    // The first event decides: Ready means success, while another event or an empty log after the
    // wait gives false.
    connectionEvents_.waitForCount(1);
    const auto first = connectionEvents_.snapshot();
    return !first.empty() && std::holds_alternative<ControlConnection::Ready>(first.front());
}

// Needs an earlier connect, which creates sender_. A file whose size can't be read makes file_size
// throw.
void FileSendingPhone::send(std::uint32_t id, const std::filesystem::path& file) {
    sender_->offer(id, file.filename().string(), std::filesystem::file_size(file), file);
}

std::optional<FileSender::Event> FileSendingPhone::waitForEnd(std::uint32_t id,
                                                              std::chrono::milliseconds timeout) const {
    // Waits on the final events alone: a wait on every event would wake this thread for each
    // chunk's progress, which costs a long transfer more than the transfer itself.
    auto isEnd = [id](const FileSender::Event& event) {
        if (auto saved = std::get_if<FileSender::Saved>(&event)) return saved->id == id;
        // std::get would throw on other events, so this relies on ends_ holding saved and failed
        // ones alone.
        return std::get<FileSender::Failed>(event).id == id;
    };
    if (!ends_.waitUntil([&](const auto& ends) { return std::any_of(ends.begin(), ends.end(), isEnd); }, timeout)) {
        return std::nullopt;
    }
    const auto ends = ends_.snapshot();
    // The wait has seen a match and the log only grows, so one is found. If an ID was used twice,
    // this is the end of the earlier transfer.
    return *std::find_if(ends.begin(), ends.end(), isEnd);
}

} // namespace ombrel
