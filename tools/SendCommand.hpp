#pragma once

#include "Ombrel/ControlConnection.hpp"
#include "Ombrel/FileSender.hpp"
#include "Ombrel/runtime/Queue.hpp"

#include <condition_variable>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace ombrel::client {

// `send FILE...`: offers each file to the Mac over a ready control connection and reports, one
// line each, under which name it was saved or why it was not. The files go one after another.
//
// The caller hands every message the connection delivers to deliver(), and its final event to
// connectionEnded(); both may be called from any thread.
class SendCommand {
public:
    SendCommand(std::shared_ptr<ControlConnection> connection, QueueFactory& queues);
    ~SendCommand();
    SendCommand(const SendCommand&) = delete;
    SendCommand& operator=(const SendCommand&) = delete;

    void deliver(const ControlMessage& message);
    void connectionEnded(std::optional<std::string> reason);

    // Blocks until every file has ended or the connection has; returns the exit status: 0 when
    // every file was saved, 1 otherwise.
    int run(const std::vector<std::filesystem::path>& files, std::ostream& out, std::ostream& err);

private:
    void handleEvent(const FileSender::Event& event);

    std::shared_ptr<FileSender> sender_;
    QueuePtr eventQueue_;

    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<FileSender::Event> end_; // the current file's final event
    std::optional<std::optional<std::string>> connectionEnd_;
};

} // namespace ombrel::client
