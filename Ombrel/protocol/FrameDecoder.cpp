#include "Ombrel/protocol/FrameDecoder.hpp"

#include "Ombrel/protocol/FramingError.hpp"
#include "Ombrel/coding/ByteOrder.hpp"

namespace ombrel {

namespace {
constexpr std::size_t retainedCapacity = 128 * 1024;
} // namespace

void FrameDecoder::push(Bytes&& bytes) {
    if (readOffset_ == storage_.size()) {
        storage_ = std::move(bytes);
        readOffset_ = 0;
        return;
    }
    push(std::span<const std::uint8_t>(bytes));
}

void FrameDecoder::push(std::span<const std::uint8_t> bytes) {
    if (readOffset_ > 0 && readOffset_ == storage_.size()) {
        releaseConsumed();
    } else if (readOffset_ > 0 && readOffset_ >= storage_.size() - readOffset_) {
        // Moving the remainder costs no more than what was consumed since the last move.
        storage_.erase(storage_.begin(), storage_.begin() + static_cast<std::ptrdiff_t>(readOffset_));
        readOffset_ = 0;
    }
    storage_.insert(storage_.end(), bytes.begin(), bytes.end());
}

std::optional<std::span<std::uint8_t>> FrameDecoder::nextInPlace() {
    auto pending = std::span<std::uint8_t>(storage_).subspan(readOffset_);
    auto length = readUInt32BigEndian(pending, 0);
    if (!length) return std::nullopt;
    if (static_cast<std::int64_t>(*length) > maxFrameSize_) throw FramingError::frameTooLarge(*length);
    if (pending.size() - Framing::headerLength < *length) return std::nullopt;
    readOffset_ += Framing::headerLength + *length;
    return pending.subspan(Framing::headerLength, *length);
}

std::optional<Bytes> FrameDecoder::next() {
    auto payload = nextInPlace();
    if (!payload) return std::nullopt;
    Bytes out(payload->begin(), payload->end());
    releaseConsumed();
    return out;
}

void FrameDecoder::releaseConsumed() {
    if (readOffset_ != storage_.size()) return;
    // The room a large frame needed is given back once it is taken, not kept for the stream's
    // whole life; the room of ordinary reads is kept.
    if (storage_.capacity() > retainedCapacity) {
        Bytes().swap(storage_);
    } else {
        storage_.clear();
    }
    readOffset_ = 0;
}

std::vector<Bytes> FrameDecoder::append(std::span<const std::uint8_t> bytes) {
    push(bytes);
    std::vector<Bytes> frames;
    while (auto payload = next()) frames.push_back(std::move(*payload));
    return frames;
}

} // namespace ombrel
