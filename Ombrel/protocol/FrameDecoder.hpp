#pragma once

#include "Ombrel/protocol/Framing.hpp"
#include "Ombrel/coding/Bytes.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ombrel {

// Cuts a received byte stream into frame payloads. Bytes may arrive in pieces cut anywhere; a
// partial frame stays buffered until the rest arrives. A header announcing more than the limit
// throws FramingError::frameTooLarge as soon as its four bytes are present, and consumes nothing,
// so every later call throws again (unless the limit is raised): the owner ends the stream.
class FrameDecoder {
public:
    explicit FrameDecoder(std::int64_t maxFrameSize = Framing::maxFrameSize) : maxFrameSize_(maxFrameSize) {}

    // Appends received bytes.
    void push(std::span<const std::uint8_t> bytes);
    // The same, taking over the buffer itself when nothing is pending.
    void push(Bytes&& bytes);

    // The next complete payload, or none while it has not fully arrived. Throws FramingError.
    std::optional<Bytes> next();

    // The same payload seen where it lies in the decoder's buffer, writable so that it can be opened
    // in place. The view holds until the next push or releaseConsumed. Throws FramingError.
    std::optional<std::span<std::uint8_t>> nextInPlace();

    // Once every payload was taken: lets go of the buffer's contents (and of its room when a large
    // frame grew it). Views given by nextInPlace end here.
    void releaseConsumed();

    // push, then every complete payload in arrival order. Throws FramingError; payloads this call
    // had already taken out are then lost with it.
    std::vector<Bytes> append(std::span<const std::uint8_t> bytes);

    // The largest payload length accepted; a new value applies from the next header examined.
    std::int64_t maxFrameSize() const { return maxFrameSize_; }
    void setMaxFrameSize(std::int64_t limit) { maxFrameSize_ = limit; }

    // The received bytes not yet returned as frames; they begin at a frame boundary.
    std::span<const std::uint8_t> buffer() const {
        return std::span<const std::uint8_t>(storage_).subspan(readOffset_);
    }

private:
    // Consumed bytes stay at the front of storage_ until they outweigh the rest, so taking a frame
    // never copies what follows it.
    Bytes storage_;
    std::size_t readOffset_ = 0;
    std::int64_t maxFrameSize_;
};

} // namespace ombrel
