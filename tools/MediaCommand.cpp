/*
 * Receives a host's video and sound for a limited time, counts them and saves them to files.
 * runMedia() brings up a control session, waits for the session's details and, if sound is wanted,
 * for its format, then passes both to runMediaCommand(). That function handles the media client's
 * events on a queue until a limit is reached, drains the queue and prints a summary. In both, the
 * callbacks share local variables with the waiting thread under a local mutex, so those callbacks
 * must be over before the locals go.
 */
#include "MediaCommand.hpp"

#include "AwayReach.hpp"
#include "ClientSession.hpp"
#include "Commands.hpp"
#include "IdentityFile.hpp"
#include "MessageExchange.hpp"

#include "Ombrel/audio/AACDecoder.hpp"
#include "Ombrel/coding/ByteOrder.hpp"
#include "Ombrel/crypto/Crypto.hpp"
#include "Ombrel/media/MediaClient.hpp"
#include "Ombrel/remote/RemoteMediaClientTransport.hpp"
#include "Ombrel/runtime/ThreadPool.hpp"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <ostream>
#include <stdexcept>

namespace ombrel::client {

namespace {

// Annex B marks the start of a NAL unit with these bytes. They take the place of a four-byte
// length in the sample, so the sample's part of the output keeps its size.
constexpr std::uint8_t startCode[] = {0, 0, 0, 1};

void appendUnit(std::span<const std::uint8_t> unit, Bytes& out) {
    out.insert(out.end(), std::begin(startCode), std::end(startCode));
    out.insert(out.end(), unit.begin(), unit.end());
}

// 16-bit little-endian PCM in a RIFF WAVE file.
void writeWave(const std::filesystem::path& path, const PCMFormat& format, const std::vector<std::int16_t>& samples) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    // Writes the low byte first whatever the machine's byte order: 0x1234 in two bytes goes out as
    // 34 12.
    auto put = [&](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) file.put(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    const auto channels = format.channelCount;
    const auto rate = static_cast<std::uint32_t>(std::lround(format.sampleRate));
    const auto dataBytes = static_cast<std::uint32_t>(samples.size() * 2);
    file << "RIFF";
    // The RIFF size counts what follows this field: 4 bytes for WAVE, 24 for the fmt chunk, 8 for
    // the data chunk's header, then the samples. For 1000 samples that is 36 + 2000 = 2036.
    put(36 + dataBytes, 4);
    file << "WAVEfmt ";
    put(16, 4);
    put(1, 2); // integer PCM
    put(channels, 2);
    put(rate, 4);
    // Bytes per second, then bytes per frame: 48000 Hz in stereo gives 192000 and 4.
    put(rate * channels * 2, 4);
    put(channels * 2, 2);
    put(16, 2);
    file << "data";
    put(dataBytes, 4);
    for (auto sample : samples) put(static_cast<std::uint16_t>(sample), 2);
    // A stream's error state stays set, so one test at the end covers a failed open as well as the
    // writes that failed on the way.
    if (!file) throw std::runtime_error("Couldn't write " + path.string());
}

// Interleaves one decoded packet as 16-bit samples.
void appendPCM(const PCMBuffer& buffer, std::vector<std::int16_t>& samples) {
    const auto channels = buffer.format().channelCount;
    // The buffer holds each channel in its own array, while WAV wants them alternating, hence
    // frames outside and channels inside.
    for (std::uint32_t frame = 0; frame < buffer.frameLength(); ++frame) {
        for (std::uint32_t channel = 0; channel < channels; ++channel) {
            // Clamped before scaling, since a value such as 1.5 would give 49151 and not fit in 16
            // bits. Full scale becomes 32767 or -32767.
            const float value = std::clamp(buffer.floatChannel(channel)[frame], -1.0f, 1.0f);
            samples.push_back(static_cast<std::int16_t>(std::lround(value * 32767.0f)));
        }
    }
}

} // namespace

bool appendAnnexB(const EncodedVideoFrame& frame, Bytes& out) {
    // Units are gathered here first, so that a bad length found late in the sample leaves `out`
    // untouched.
    Bytes units;
    if (frame.isKeyframe) {
        for (const auto& set : frame.parameterSets) appendUnit(set, units);
    }
    const std::span<const std::uint8_t> sample(frame.sampleData);
    std::size_t at = 0;
    while (at < sample.size()) {
        const auto length = readUInt32BigEndian(sample, at);
        // The missing length is tested first, because with fewer than four bytes left the
        // subtraction would wrap. Subtracting, rather than adding the length to `at`, keeps a huge
        // length from overflowing. In a 10-byte sample a first length of 6 fits exactly and 7 is
        // refused.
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
        // Opened before the client starts, so an unwritable path fails before anything is
        // received. An existing file is emptied at this point.
        file.open(options.output, std::ios::binary | std::ios::trunc);
        if (!file) throw std::runtime_error("Couldn't write " + options.output.string());
    }

    std::optional<AACDecoder> decoder;
    std::vector<std::int16_t> pcm;
    if (!options.audioOutput.empty()) {
        if (!options.audioFormat) throw std::runtime_error("The Mac announced no audio format.");
        decoder.emplace(*options.audioFormat); // throws for a format it cannot decode
    }

    std::mutex mutex;
    std::condition_variable changed;
    MediaCommandResult result;
    bool writeFailed = false;
    auto client = options.remoteEndpoint
                      ? RemoteMediaClientTransport::makeClient(pool, options.remoteEndpoint, options.remoteConnectionID,
                                                               options.sessionID, options.keys)
                      : MediaClient::udp(pool, options.host, options.port, options.sessionID, options.keys);
    auto queue = pool.makeQueue("ombrel-client.media");
    client->start(queue, nullptr, [&](MediaClient::Event event) {
        std::lock_guard lock(mutex);
        if (auto* frame = std::get_if<MediaClient::Frame>(&event)) {
            ++result.frames;
            result.keyframes += frame->frame.isKeyframe ? 1 : 0;
            result.wireBytes += static_cast<std::uint64_t>(frame->wireBytes);
            Bytes annexB;
            // A frame whose lengths are bad is still counted but not saved. A failed write is
            // remembered in writeFailed, which ends the wait below early.
            if (file.is_open() && appendAnnexB(frame->frame, annexB)) {
                file.write(reinterpret_cast<const char*>(annexB.data()), static_cast<std::streamsize>(annexB.size()));
                writeFailed = writeFailed || !file;
            }
        } else if (auto* audio = std::get_if<MediaClient::Audio>(&event)) {
            ++result.audioPackets;
            if (decoder) {
                // A packet that yields no buffer counts in audioPackets but adds nothing to
                // audioFrames or the saved sound.
                if (auto buffer = decoder->decode(audio->packet)) {
                    result.audioFrames += buffer->frameLength();
                    appendPCM(*buffer, pcm);
                }
            }
        } else if (auto* failed = std::get_if<MediaClient::Failed>(&event)) {
            result.failure = failed->reason;
        }
        changed.notify_all();
    });

    {
        std::unique_lock lock(mutex);
        // Running out the duration is the normal end, so the wait's result is ignored. Frames that
        // arrive between reaching the limit and the stop are still counted and saved, so the total
        // can exceed maxFrames.
        changed.wait_for(lock, options.duration, [&] {
            return result.failure || writeFailed || (options.maxFrames && result.frames >= *options.maxFrames);
        });
    }
    client->stop();
    // The stop runs on the client's queue; a marker posted behind it on our queue is reached only
    // after every event the client sent before stopping.
    std::promise<void> drained;
    client->queue()->post([&] { queue->post([&] { drained.set_value(); }); });
    // Waits without holding mutex, which the events still queued need. Returning before they are
    // done would leave the callback with references to dead locals.
    drained.get_future().wait();

    std::lock_guard lock(mutex);
    const auto stats = client->statistics();
    result.droppedDatagrams = stats.unopened + stats.foreign + stats.duplicateAudio;
    // Closing flushes the buffered bytes, so a full disk may show up only now; that is why the
    // stream is tested again after it.
    if (file.is_open()) file.close();
    if (writeFailed || (!options.output.empty() && !file)) {
        throw std::runtime_error("Couldn't write " + options.output.string());
    }
    // Written only after the drain, since the header holds the total length. With no decoded sound
    // the file is a header with no samples.
    if (decoder) writeWave(options.audioOutput, decoder->outputFormat(), pcm);
    out << "media: " << result.frames << " frames (" << result.keyframes << " keyframes), " << result.wireBytes
        << " bytes on the wire, " << result.audioPackets << " audio packets (" << result.audioFrames
        << " frames decoded), " << result.droppedDatagrams << " datagrams dropped";
    if (result.failure) out << ", failed: " << *result.failure;
    out << "\n";
    return result;
}

int runMedia(const std::vector<std::string>& words, std::ostream& out, std::ostream& err) {
    auto options = ClientOptions::parse(words);
    std::vector<std::string> known{"identity", "host", "port", "mac-key", "timeout", "name", "seconds", "frames", "video", "audio"};
    known.insert(known.end(), awayOptions.begin(), awayOptions.end());
    options.allowOnly(known);
    const std::string identityPath = options.required("identity");
    // Away from home (--mac-id): through the rendezvous and a punched path instead of --host.
    const bool away = options.has("mac-id");
    // Away from home the endpoint stays empty and only the role with the pinned key is used.
    auto mac = away ? PairedMac{{}, pinnedHost(options)} : pairedMac(options);
    const auto timeout = parseSeconds(options.value("timeout"), 15);
    MediaCommandOptions media;
    media.duration = parseSeconds(options.value("seconds"), 10, "seconds");
    if (auto frames = options.value("frames")) media.maxFrames = parseCount(*frames, "frames");
    media.output = options.value("video").value_or("");
    media.audioOutput = options.value("audio").value_or("");
    const bool wantsAudio = !media.audioOutput.empty();

    // Comes after the values above are parsed because it can create the identity file, which a
    // usage mistake should not do. It has already printed the reason when it gives nothing.
    auto phone = loadPhone(identityPath, options.value("name"), err);
    if (!phone) return 1;
    auto& [identity, device] = *phone;

    std::mutex outMutex;
    // Called from this thread and from the session's event queue; the lock keeps their lines from
    // mixing.
    auto print = [&](const std::string& line) {
        std::lock_guard lock(outMutex);
        out << line << "\n" << std::flush;
    };
    // What the host tells about the session, from the session's event queue.
    std::mutex mutex;
    std::condition_variable changed;
    std::optional<SessionInfo> info;
    std::optional<AudioStreamFormat> audioFormat;

    // Declared before the pool and the session, so it is destroyed after both and outlasts their
    // use of its stream.
    std::unique_ptr<AwayPath> path;
    if (away) {
        path = reachAway(options, err);
        if (!path) return 1;
    }
    ThreadPool pool(3);
    // Away, the plan has a stream and no endpoints, so ClientSession finds no next address and a
    // close before ready is final at once.
    auto session = std::make_shared<ClientSession>(
        pool, ClientSession::Plan{away ? std::vector<NetworkEndpoint>{} : std::vector<NetworkEndpoint>{mac.endpoint},
                                  std::move(mac.role), identity, std::move(device),
                                  path ? ControlTransportPtr(path->stream) : nullptr});
    session->onEvent([&](const ControlConnection::Event& event) {
        if (auto ready = std::get_if<ControlConnection::Ready>(&event)) {
            print(describeReady(*ready));
        } else if (auto message = std::get_if<ControlConnection::Message>(&event)) {
            // The host may send these before connect() has returned, so they are stored for the
            // later wait rather than awaited here. Other kinds of message are ignored.
            std::lock_guard lock(mutex);
            if (auto sessionReady = std::get_if<ControlMessage::SessionReady>(&message->message)) {
                info = sessionReady->info;
            } else if (auto format = std::get_if<ControlMessage::AudioFormat>(&message->message)) {
                audioFormat = format->format;
            }
            changed.notify_all();
        } else {
            print(describeFinal(event));
            std::lock_guard lock(mutex);
            changed.notify_all();
        }
    });
    // One deadline for the whole setup: time spent connecting is taken from the waits for the
    // session and the audio format.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Waits for what the host says, or the end of the connection, or the deadline.
    auto waitFor = [&](auto isThere) {
        std::unique_lock lock(mutex);
        // True only if the value is there, not merely because the wait ended. finalEvent() takes
        // the session's mutex while this one is held; the reverse order does not arise, as the
        // session calls the handler with its own mutex released.
        return changed.wait_until(lock, deadline, [&] { return isThere() || session->finalEvent(); }) && isThere();
    };

    int status = 1;
    if (!session->connect(timeout)) {
        // The handler has printed any final event already, so the failure text is needed only
        // without one, as after a timeout.
        if (!session->finalEvent()) print(session->failure().value_or("closed"));
    } else if (!waitFor([&] { return info.has_value(); })) {
        if (!session->finalEvent()) print("timed out waiting for the session");
    } else {
        auto connection = session->connection();
        connection->send(ControlMessage::StartVideo{VideoRequest{1920, 60, 8'000'000}});
        if (wantsAudio) connection->send(ControlMessage::StartAudio{});
        // The format has to be known before the media starts, because runMediaCommand() throws
        // when sound is to be saved without it.
        if (wantsAudio && !waitFor([&] { return audioFormat.has_value(); })) {
            if (!session->finalEvent()) print("timed out waiting for the audio format");
        } else {
            {
                // The event queue writes info and audioFormat, so they are read under the lock.
                // When a path is given, the remote endpoint is used and the host and port are
                // ignored.
                std::lock_guard lock(mutex);
                media.host = mac.endpoint.host;
                media.port = info->mediaPort;
                if (path) {
                    media.remoteEndpoint = path->endpoint;
                    media.remoteConnectionID = path->connectionID;
                }
                media.sessionID = info->sessionID;
                media.audioFormat = audioFormat;
            }
            media.keys = session->ready()->keys;
            // An exception is caught here so that the session is still closed and the pool stopped
            // below; the status then stays 1.
            try {
                auto result = runMediaCommand(pool, media, out);
                status = result.failure ? 1 : 0;
            } catch (const std::exception& e) {
                err << e.what() << "\n";
            }
        }
        session->close(std::nullopt, std::chrono::milliseconds(2500));
        auto final = session->finalEvent();
        if (!final) print("timed out");
        // Only a close without a reason keeps the status. A refusal, a close with a reason and an
        // empty result all compare unequal and give 1.
        if (final != ControlConnection::Event(ControlConnection::Closed{})) status = 1;
    }
    // The session is let go and the pool stopped while the locals that the handlers refer to still
    // exist.
    session.reset();
    pool.stop();
    return status;
}

} // namespace ombrel::client
