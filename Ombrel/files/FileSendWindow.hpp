#pragma once

#include <cstdint>
#include <optional>

namespace ombrel {

// The send state of one file: how much has gone to the connection and how much the receiver has
// reported written. Keeps acknowledged <= sent <= size.
struct FileSendWindow {
    std::uint64_t size = 0;
    std::uint64_t chunkSize = 0;
    std::uint64_t sent = 0;         // also the offset of the next chunk
    std::uint64_t acknowledged = 0;

    FileSendWindow() = default;
    FileSendWindow(std::uint64_t size, std::uint64_t chunkSize) : size(size), chunkSize(chunkSize) {}

    bool operator==(const FileSendWindow&) const = default;

    std::uint64_t inFlight() const { return sent - acknowledged; }
    bool allSent() const { return sent == size; }

    // The length of the next chunk when it fits into `freeWindow` bytes; nothing when everything
    // is sent or the chunk does not fit.
    std::optional<std::uint64_t> nextChunkLength(std::uint64_t freeWindow) const {
        if (sent >= size) return std::nullopt;
        const std::uint64_t n = size - sent < chunkSize ? size - sent : chunkSize;
        if (n > freeWindow) return std::nullopt;
        return n;
    }

    void markSent(std::uint64_t length) { sent += length; }

    // Takes a receiver's running total; refuses (and changes nothing) one that goes backwards or
    // counts bytes never sent.
    bool acknowledge(std::uint64_t received) {
        if (received < acknowledged || received > sent) return false;
        acknowledged = received;
        return true;
    }
};

} // namespace ombrel
