/*
 * Sends each message to the systemd journal with its subsystem and category as fields, or to
 * stderr as one line when the journal is not in use.
 */
#include "Ombrel/runtime/Logger.hpp"

#include <systemd/sd-journal.h>
#include <syslog.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace ombrel {
namespace {

// Decided at the first message that gets past the debug filter and kept for the life of the
// process. Setting QUORIN_LOG_STDERR, even to an empty value, selects stderr.
bool journalAvailable() {
    static const bool available = access("/run/systemd/journal/socket", W_OK) == 0 &&
                                  std::getenv("QUORIN_LOG_STDERR") == nullptr;
    return available;
}

int priority(Logger::Level level) {
    switch (level) {
    case Logger::Level::debug: return LOG_DEBUG;
    case Logger::Level::info: return LOG_INFO;
    case Logger::Level::error: return LOG_ERR;
    }
    return LOG_INFO;
}

const char* levelName(Logger::Level level) {
    switch (level) {
    case Logger::Level::debug: return "debug";
    case Logger::Level::info: return "info";
    case Logger::Level::error: return "error";
    }
    return "info";
}

} // namespace

Logger::Logger(std::string subsystem, std::string category)
    : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

void Logger::write(Level level, std::string_view message) const {
    // Read on every debug call, unlike the journal choice.
    if (level == Level::debug && std::getenv("QUORIN_DEBUG") == nullptr) return;
    if (journalAvailable()) {
        // A string_view need not end in a null, so its length is passed along. The closing nullptr
        // ends the list of fields.
        sd_journal_send("MESSAGE=%.*s", static_cast<int>(message.size()), message.data(),
                        "PRIORITY=%d", priority(level), "SUBSYSTEM=%s", subsystem_.c_str(),
                        "CATEGORY=%s", category_.c_str(), nullptr);
        return;
    }
    static std::mutex mutex; // keeps lines from interleaving
    std::lock_guard lock(mutex);
    std::fprintf(stderr, "[%s:%s] %s: %.*s\n", subsystem_.c_str(), category_.c_str(), levelName(level),
                 static_cast<int>(message.size()), message.data());
}

} // namespace ombrel
