#include "MediaCommand.hpp"

#include "Ombrel/media/MediaClient.hpp"
#include "Ombrel/coding/ByteOrder.hpp"
#include "Ombrel/runtime/ThreadPool.hpp"

#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <ostream>
#include <stdexcept>

namespace ombrel::client {

namespace {

constexpr std::uint8_t startCode[] = {0, 0, 0, 1};

void appendUnit(std::span<const std::uint8_t> unit, Bytes& out) {
    out.insert(out.end(), std::begin(startCode), std::end(startCode));
    out.insert(out.end(), unit.begin(), unit.end());
}

} // namespace

bool appendAnnexB(const EncodedVideoFrame& frame, Bytes& out) {
    Bytes units;
    if (frame.isKeyframe) {
        for (const auto& set : frame.parameterSets) appendUnit(set, units);
    }
    const std::span<const std::uint8_t> sample(frame.sampleData);
    std::size_t at = 0;
    while (at < sample.size()) {
        const auto length = readUInt32BigEndian(sample, at);
        if (!length || sample.size() - at - 4 < *length) return false;
        appendUnit(sample.subspan(at + 4, *length), units);
        at += 4 + *length;
    }
    out.insert(out.end(), units.begin(), units.end());
    return true;
}

MediaCommandResult runMediaCommand(ThreadPool& pool, const MediaCommandOptions& options, std::ostream& out) {
    std::ofstream file;
    if (!options.output.empty()) {
        file.open(options.output, std::ios::binary | std::ios::trunc);
        if (!file) throw std::runtime_error("Couldn't write " + options.output.string());
    }

    std::mutex mutex;
    std::condition_variable changed;
    MediaCommandResult result;
    bool writeFailed = false;
    auto client = MediaClient::udp(pool, options.host, options.port, options.sessionID, options.keys);
    auto queue = pool.makeQueue("ombrel-client.media");
    client->start(queue, nullptr, [&](MediaClient::Event event) {
        std::lock_guard lock(mutex);
        if (auto* frame = std::get_if<MediaClient::Frame>(&event)) {
            ++result.frames;
            result.keyframes += frame->frame.isKeyframe ? 1 : 0;
            result.wireBytes += static_cast<std::uint64_t>(frame->wireBytes);
            Bytes annexB;
            if (file.is_open() && appendAnnexB(frame->frame, annexB)) {
                file.write(reinterpret_cast<const char*>(annexB.data()), static_cast<std::streamsize>(annexB.size()));
                writeFailed = writeFailed || !file;
            }
        } else if (std::holds_alternative<MediaClient::Audio>(event)) {
            ++result.audioPackets;
        } else if (auto* failed = std::get_if<MediaClient::Failed>(&event)) {
            result.failure = failed->reason;
        }
        changed.notify_all();
    });

    {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, options.duration, [&] {
            return result.failure || writeFailed || (options.maxFrames && result.frames >= *options.maxFrames);
        });
    }
    client->stop();
    // The stop runs on the client's queue; a marker posted behind it on our queue is reached only
    // after every event the client sent before stopping.
    std::promise<void> drained;
    client->queue()->post([&] { queue->post([&] { drained.set_value(); }); });
    drained.get_future().wait();

    std::lock_guard lock(mutex);
    const auto stats = client->statistics();
    result.droppedDatagrams = stats.unopened + stats.foreign + stats.duplicateAudio;
    if (file.is_open()) file.close();
    if (writeFailed || (!options.output.empty() && !file)) {
        throw std::runtime_error("Couldn't write " + options.output.string());
    }
    out << "media: " << result.frames << " frames (" << result.keyframes << " keyframes), " << result.wireBytes
        << " bytes on the wire, " << result.audioPackets << " audio packets, " << result.droppedDatagrams
        << " datagrams dropped";
    if (result.failure) out << ", failed: " << *result.failure;
    out << "\n";
    return result;
}

} // namespace ombrel::client
