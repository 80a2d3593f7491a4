#pragma once

#include "Ombrel/control/ControlConnection.hpp"
#include "Ombrel/control/ControlListener.hpp"
#include "Ombrel/files/FileReceiver.hpp"
#include "Ombrel/files/FileSender.hpp"
#include "Ombrel/crypto/StaticIdentity.hpp"
#include "Ombrel/runtime/ThreadPool.hpp"
#include "support/WaitableLog.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>

namespace ombrel {

// Both ends of real file transfers over a loopback control connection, for tests and benchmarks.

// The host's end: a control listener on a free loopback port that admits the one phone key it is
// given, makes a FileReceiver for every offer and routes the phone's file messages to it, saving
// into `downloads`. A connection that ends cancels its receivers. Runs on threads of its own.
class FileReceivingHost {
public:
    FileReceivingHost(std::filesystem::path downloads, Bytes trustedPhoneKey);
    ~FileReceivingHost();
    FileReceivingHost(const FileReceivingHost&) = delete;
    FileReceivingHost& operator=(const FileReceivingHost&) = delete;

    std::uint16_t port() const { return port_; }
    Bytes publicKey() const;
    // Every receiver's final event, in the order they came.
    const WaitableLog<FileReceiver::Event>& events() const { return events_; }
    // Connections whose final event has come.
    const WaitableLog<bool>& closedConnections() const { return closed_; }

private:
    struct Session {
        std::shared_ptr<ControlConnection> connection;
        std::map<std::uint32_t, std::shared_ptr<FileReceiver>> receivers;
    };
    void handleConnectionEvent(const std::shared_ptr<ControlConnection>& connection, const ControlConnection::Event& event);

    ThreadPool pool_{3};
    ThreadPool slowPool_{1, ThreadPool::Scheduling::spread}; // as the host saves files
    QueuePtr mainQueue_;
    const std::filesystem::path downloads_;
    const Bytes trustedPhoneKey_;
    StaticIdentity identity_ = StaticIdentity::generate();
    std::shared_ptr<ControlListener> listener_;
    std::uint16_t port_ = 0;
    std::map<ControlConnection*, Session> sessions_; // on mainQueue_
    WaitableLog<FileReceiver::Event> events_;
    WaitableLog<bool> closed_;
    WaitableLog<std::uint16_t> listening_;
};

// The phone's end: a client-role control connection with a FileSender that it feeds the host's
// messages to.
class FileSendingPhone {
public:
    FileSendingPhone();
    ~FileSendingPhone();
    FileSendingPhone(const FileSendingPhone&) = delete;
    FileSendingPhone& operator=(const FileSendingPhone&) = delete;

    Bytes publicKey() const;
    // Connects and waits until the connection is ready; false when it ended instead.
    bool connect(std::uint16_t port, const Bytes& hostKey);
    FileSender& sender() { return *sender_; }
    ControlConnection& connection() { return *connection_; }
    // Offers the file under its own name and its current size.
    void send(std::uint32_t id, const std::filesystem::path& file);
    // The final event (saved or failed) of a transfer; nothing when none came within `timeout`.
    std::optional<FileSender::Event> waitForEnd(std::uint32_t id,
                                                std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
    const WaitableLog<FileSender::Event>& events() const { return events_; }

private:
    ThreadPool pool_{3};
    QueuePtr eventQueue_;
    StaticIdentity identity_ = StaticIdentity::generate();
    std::shared_ptr<ControlConnection> connection_;
    std::shared_ptr<FileSender> sender_;
    WaitableLog<FileSender::Event> events_;
    WaitableLog<FileSender::Event> ends_; // the saved and failed events alone
    WaitableLog<ControlConnection::Event> connectionEvents_;
};

} // namespace ombrel
