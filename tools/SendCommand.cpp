#include "SendCommand.hpp"

#include "Ombrel/ByteCountFormat.hpp"

#include <system_error>

namespace ombrel::client {

SendCommand::SendCommand(std::shared_ptr<ControlConnection> connection, QueueFactory& queues)
    : eventQueue_(queues.makeQueue("client.send")) {
    std::weak_ptr<ControlConnection> weak = connection;
    sender_ = FileSender::make(queues.makeQueue(std::string(FileSender::queueLabel)), [weak](const ControlMessage& m) {
        if (auto strong = weak.lock()) strong->send(m);
    });
    sender_->setHandler(eventQueue_, [this](const FileSender::Event& event) { handleEvent(event); });
}

SendCommand::~SendCommand() { sender_->close(); }

void SendCommand::deliver(const ControlMessage& message) { sender_->handle(message); }

void SendCommand::connectionEnded(std::optional<std::string> reason) {
    std::lock_guard lock(mutex_);
    connectionEnd_ = std::move(reason);
    changed_.notify_all();
}

void SendCommand::handleEvent(const FileSender::Event& event) {
    if (std::holds_alternative<FileSender::Saved>(event) || std::holds_alternative<FileSender::Failed>(event)) {
        std::lock_guard lock(mutex_);
        end_ = event;
        changed_.notify_all();
    }
}

int SendCommand::run(const std::vector<std::filesystem::path>& files, std::ostream& out, std::ostream& err) {
    int status = 0;
    std::uint32_t id = 0;
    for (const auto& file : files) {
        ++id;
        std::error_code error;
        const bool regular = std::filesystem::is_regular_file(file, error);
        const auto size = regular ? std::filesystem::file_size(file, error) : 0;
        if (!regular || error) {
            err << file.string() << ": Couldn't read the file.\n";
            status = 1;
            continue;
        }
        out << "Sending " << file.filename().string() << " ("
            << formatByteCount(static_cast<std::int64_t>(size), ByteCountStyle::file) << ")…\n";
        {
            std::lock_guard lock(mutex_);
            end_.reset();
        }
        sender_->offer(id, file.filename().string(), size, file);

        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return end_ || connectionEnd_; });
        if (!end_) {
            const auto& reason = *connectionEnd_;
            err << file.filename().string() << ": the connection ended"
                << (reason ? ": " + *reason : std::string()) << "\n";
            return 1;
        }
        if (auto saved = std::get_if<FileSender::Saved>(&*end_)) {
            out << "Saved as " << saved->name << "\n";
        } else {
            err << file.filename().string() << ": " << std::get<FileSender::Failed>(*end_).reason << "\n";
            status = 1;
        }
    }
    return status;
}

} // namespace ombrel::client
