/*
 * Drives a control connection from a command's thread while its events arrive on a separate queue.
 * connect() starts an attempt and sleeps on changed_; handle() runs on the queue, passes the event
 * to the owner's handler, then records it under mutex_ and wakes the waiting calls. When an
 * attempt closes before ready and another address remains, handle() starts the next one itself, so
 * one connect() may span several connections. Set the handler before connect(), and use close()
 * last, since it waits for the final event.
 */
#include "ClientSession.hpp"

#include "TerminalText.hpp"

#include "Ombrel/coding/Base64.hpp"

namespace ombrel::client {

ClientSession::ClientSession(ThreadPool& pool, Plan plan)
    : pool_(pool), plan_(std::move(plan)), events_(pool.makeQueue("client events")) {}

// Moves the pointer out under the lock and closes it afterwards, so mutex_ is not held while
// close() runs.
ClientSession::~ClientSession() {
    std::shared_ptr<ControlConnection> connection;
    {
        std::lock_guard lock(mutex_);
        connection = std::move(connection_);
    }
    if (connection) connection->close();
}

std::string describeReady(const ControlConnection::Ready& ready) {
    return "ready " + ready.peer.device.name + " id=" + ready.peer.device.id + " key=" + base64::encode(ready.peer.staticKey);
}

// A refusal comes from a host that has not proved who it is, and a reason may quote the peer's
// bytes: both are printed with control and bidirectional characters escaped.
std::string describeFinal(const ControlConnection::Event& event) {
    if (auto rejected = std::get_if<ControlConnection::Rejected>(&event)) {
        return "rejected: " + escapedForTerminal(rejected->reason);
    }
    if (auto closed = std::get_if<ControlConnection::Closed>(&event)) {
        return closed->reason ? "closed: " + escapedForTerminal(*closed->reason) : "closed";
    }
    return "";
}

void ClientSession::startAttempt(std::size_t index) {
    auto connection = plan_.transport
                          ? ControlConnection::make(plan_.transport, plan_.role, plan_.identity, plan_.device, pool_)
                          : ControlConnection::connect(plan_.endpoints.at(index), plan_.role, plan_.identity,
                                                       plan_.device, pool_);
    {
        // The index and the connection change together, and before start(), so that the first
        // event of the new attempt already matches attempt_ in handle().
        std::lock_guard lock(mutex_);
        attempt_ = index;
        connection_ = connection;
    }
    // The callback holds the session weakly: the session owns the connection, and a strong pointer
    // here could keep both alive in a cycle.
    std::weak_ptr<ClientSession> weak = weak_from_this();
    connection->start(events_, [weak, index](const ControlConnection::Event& event) {
        if (auto self = weak.lock()) self->handle(index, event);
    });
}

void ClientSession::handle(std::size_t attempt, const ControlConnection::Event& event) {
    bool tryNext = false;
    {
        std::lock_guard lock(mutex_);
        if (attempt != attempt_) return;
        // A host that could not be reached before ready: try the next address. A refusal is final.
        tryNext = event.isFinal() && !ready_ && std::holds_alternative<ControlConnection::Closed>(event) &&
                  attempt + 1 < plan_.endpoints.size();
    }
    // Told first, on this queue, so that everything the owner prints stands in arrival order.
    if (onEvent_ && !tryNext) onEvent_(event);
    {
        std::lock_guard lock(mutex_);
        if (auto ready = std::get_if<ControlConnection::Ready>(&event)) {
            ready_ = *ready;
        } else if (std::holds_alternative<ControlConnection::Message>(event)) {
            ++messages_;
        } else {
            lastFailure_ = describeFinal(event);
            // Kept empty while another address is left, because setting it would end the wait in
            // connect() too early.
            if (!tryNext) final_ = event;
        }
        changed_.notify_all();
    }
    if (tryNext) startAttempt(attempt + 1);
}

bool ClientSession::connect(std::chrono::milliseconds timeout) {
    if (plan_.endpoints.empty() && !plan_.transport) {
        std::lock_guard lock(mutex_);
        lastFailure_ = "no address to connect to";
        return false;
    }
    startAttempt(0);
    std::unique_lock lock(mutex_);
    // A refusal also settles the wait, through final_; ready_ is then empty and handle() has
    // already stored the reason, so only a timeout writes its own text.
    bool settled = changed_.wait_for(lock, timeout, [&] { return ready_ || final_; });
    if (!settled) lastFailure_ = "timed out";
    return ready_.has_value();
}

std::optional<std::string> ClientSession::failure() const {
    std::lock_guard lock(mutex_);
    return lastFailure_;
}

bool ClientSession::waitForMessages(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The count covers the whole session, so messages that came before this call are included. The
    // result is tested again after the wait: a connection that ended with enough messages still
    // counts as success.
    changed_.wait_for(lock, timeout, [&] { return messages_ >= count || final_; });
    return messages_ >= count;
}

std::size_t ClientSession::messageCount() const {
    std::lock_guard lock(mutex_);
    return messages_;
}

void ClientSession::close(std::optional<ControlMessage> last, std::chrono::milliseconds timeout) {
    std::shared_ptr<ControlConnection> connection;
    {
        std::lock_guard lock(mutex_);
        connection = connection_;
    }
    if (!connection) return;
    if (last) {
        connection->sendAndClose(std::move(*last));
    } else {
        connection->close();
    }
    std::unique_lock lock(mutex_);
    // The outcome of the wait is not returned; a caller tells an ended connection from a timeout
    // by asking finalEvent().
    changed_.wait_for(lock, timeout, [&] { return final_.has_value(); });
}

std::optional<ControlConnection::Event> ClientSession::finalEvent() const {
    std::lock_guard lock(mutex_);
    return final_;
}

} // namespace ombrel::client
