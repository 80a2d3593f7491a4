#pragma once

#include "Ombrel/files/FileSender.hpp"
#include "Ombrel/runtime/Queue.hpp"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ombrel::client {

// `send`: sends files into the Downloads folder of a paired host.
int runSend(const std::vector<std::string>& words, std::ostream& out, std::ostream& err);

// Runs a FileSender over a ready control connection: offers each file in turn and reports, one
// line each, under which name the host saved it or why it did not. The owner hands every message
// the connection delivers to deliver(), from any thread.
class SendCommand {
public:
    // `send` passes a message to the connection; `connectionEnd` says how the connection ended,
    // or nothing while it is open.
    SendCommand(QueueFactory& queues, FileSender::Send send,
                std::function<std::optional<std::string>()> connectionEnd);
    ~SendCommand();
    SendCommand(const SendCommand&) = delete;
    SendCommand& operator=(const SendCommand&) = delete;

    void deliver(const ControlMessage& message);

    // Blocks until every file has ended, the connection has, or a file made no progress for
    // `stallLimit`. Returns the exit status: 0 when every file was saved, 1 otherwise.
    int run(const std::vector<std::filesystem::path>& files, std::chrono::milliseconds stallLimit, std::ostream& out,
            std::ostream& err);

private:
    // Shared with the event handler, which may still run after the command is gone.
    struct State {
        std::mutex mutex;
        std::condition_variable changed;
        std::uint64_t eventCount = 0;         // any event: a sign of progress
        std::optional<FileSender::Event> end; // the current file's final event
    };

    std::function<std::optional<std::string>()> connectionEnd_;
    std::shared_ptr<FileSender> sender_;
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace ombrel::client
