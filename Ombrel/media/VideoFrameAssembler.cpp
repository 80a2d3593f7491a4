/*
 * Rebuilds video records from chunks that may arrive out of order or twice. Each chunk goes into
 * its frame's entry, and the chunk that fills the last gap returns the joined record. Completing a
 * frame discards it and the older unfinished ones, so records never go backwards.
 */
#include "Ombrel/media/VideoFrameAssembler.hpp"

#include "Ombrel/media/VideoPacketizer.hpp"
#include "Ombrel/coding/ByteOrder.hpp"

namespace ombrel {

std::optional<VideoFrameAssembler::Completed> VideoFrameAssembler::add(std::span<const std::uint8_t> chunk) {
    if (chunk.size() < VideoPacketizer::headerSize) return std::nullopt;
    // The reads rely on the size check above. Bytes 0-3 hold the frame, 4-5 the index and 6-7 the
    // count.
    const std::uint32_t frameID = *readUInt32BigEndian(chunk, 0);
    const std::uint16_t index = *readUInt16BigEndian(chunk, 4);
    const std::uint16_t count = *readUInt16BigEndian(chunk, 6);
    // Also rejects a count of 0, so an entry always has at least one slot.
    if (index >= count) return std::nullopt;
    if (lastCompleted && !isNewer(frameID, *lastCompleted)) return std::nullopt;

    auto found = pending.find(frameID);
    // A new frame is built locally, so a single-chunk frame completes without entering `pending`.
    Pending fresh;
    Pending& entry = found != pending.end() ? found->second : fresh;
    if (found == pending.end()) entry.chunks.resize(count);
    if (entry.chunks.size() != count) return std::nullopt;

    auto& slot = entry.chunks[index];
    // A repeated chunk is ignored; counting it would complete the frame with a slot still empty.
    if (!slot) {
        slot.emplace(chunk.begin() + VideoPacketizer::headerSize, chunk.end());
        ++entry.received;
    }

    if (entry.received == entry.chunks.size()) {
        std::size_t total = 0;
        for (const auto& piece : entry.chunks) total += piece->size();
        Completed done{frameID, {}};
        done.record.reserve(total);
        for (const auto& piece : entry.chunks) done.record.insert(done.record.end(), piece->begin(), piece->end());
        lastCompleted = frameID;
        for (auto it = pending.begin(); it != pending.end();) {
            if (!isNewer(it->first, frameID)) {
                it = pending.erase(it);
            } else {
                ++it;
            }
        }
        return done;
    }

    if (found == pending.end()) pending.emplace(frameID, std::move(fresh));
    // The oldest frame gives way, which can be the one just added.
    if (pending.size() > maxPending) {
        auto oldest = pending.begin();
        for (auto it = pending.begin(); it != pending.end(); ++it) {
            if (isNewer(oldest->first, it->first)) oldest = it;
        }
        pending.erase(oldest);
    }
    return std::nullopt;
}

} // namespace ombrel
