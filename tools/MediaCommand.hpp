#pragma once

#include "Ombrel/media/EncodedVideoFrame.hpp"
#include "Ombrel/crypto/SessionKeys.hpp"
#include "Ombrel/protocol/AudioStreamFormat.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

namespace ombrel {
class RemoteEndpoint;
class ThreadPool;
}

namespace ombrel::client {

// What the media command needs from a ready control session: where the media port is, the
// session's identifier and keys.
struct MediaCommandOptions {
    std::string host;
    std::uint16_t port = 0;
    // Away from home the media comes over the punched path's endpoint instead of host and port.
    std::shared_ptr<RemoteEndpoint> remoteEndpoint;
    std::uint64_t remoteConnectionID = 0;
    std::uint32_t sessionID = 0;
    SessionKeys keys;
    std::chrono::milliseconds duration{10'000};
    std::optional<std::uint64_t> maxFrames;
    // Where the received frames go as an Annex B HEVC stream; empty: nowhere.
    std::filesystem::path output;
    // Where the received sound goes, decoded, as a 16-bit WAV file; empty: nowhere. Needs the
    // stream's format, which the host announces in audioFormat.
    std::filesystem::path audioOutput;
    std::optional<AudioStreamFormat> audioFormat;
};

struct MediaCommandResult {
    std::uint64_t frames = 0;
    std::uint64_t keyframes = 0;
    std::uint64_t wireBytes = 0;
    std::uint64_t audioPackets = 0;
    std::uint64_t audioFrames = 0; // PCM frames decoded (and saved)
    std::uint64_t droppedDatagrams = 0;
    std::optional<std::string> failure;
};

// Subscribes to the session's media, rebuilds frames until the duration has passed or enough frames
// came, and saves them and the decoded sound. Prints one summary line to `out`. Throws
// std::runtime_error when an output file cannot be written or the sound cannot be decoded.
MediaCommandResult runMediaCommand(ThreadPool& pool, const MediaCommandOptions& options, std::ostream& out);

// Appends one frame in Annex B form: on keyframes the parameter sets first, then every NAL unit of
// the sample behind a start code. False (and nothing appended) when the sample's NAL lengths run
// past its end.
bool appendAnnexB(const EncodedVideoFrame& frame, Bytes& out);

} // namespace ombrel::client
