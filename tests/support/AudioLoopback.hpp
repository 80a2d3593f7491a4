#pragma once

#include "Ombrel/coding/Bytes.hpp"
#include "Ombrel/media/MediaClient.hpp"
#include "Ombrel/media/MediaSender.hpp"
#include "Ombrel/media/MediaServer.hpp"
#include "Ombrel/runtime/ThreadPool.hpp"
#include "support/Subprocess.hpp"
#include "support/TemporaryFolder.hpp"
#include "support/Tone.hpp"
#include "support/WaitableLog.hpp"

#include <chrono>
#include <memory>
#include <span>

namespace velvane::testing {

// The host's media port and a phone's media client on loopback, in one process: whatever the
// session's sender sends arrives as audio packets, each with the time it arrived.
class AudioLoopback {
public:
    struct Packet {
        std::chrono::steady_clock::time_point arrived;
        ombrel::Bytes bytes;
        std::uint64_t seq = 0; // of the datagram that carried it
    };

    explicit AudioLoopback(unsigned threads = 2);
    ~AudioLoopback();
    AudioLoopback(const AudioLoopback&) = delete;
    AudioLoopback& operator=(const AudioLoopback&) = delete;

    // Until the phone has subscribed and the sender has a path; false when that did not happen in time.
    bool connect(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    // The phone stops receiving; the sender keeps sealing and sending to its port.
    void stopReceiving();

    ombrel::ThreadPool& pool() { return pool_; }
    const std::shared_ptr<ombrel::MediaSender>& sender() const { return sender_; }
    const ombrel::WaitableLog<Packet>& packets() const { return packets_; }
    ombrel::QueuePtr mainQueue() const { return mainQueue_; }

private:
    ombrel::ThreadPool pool_;
    ombrel::QueuePtr mainQueue_;
    std::shared_ptr<ombrel::MediaServer> server_;
    std::shared_ptr<ombrel::MediaSender> sender_;
    std::shared_ptr<ombrel::MediaClient> client_;
    ombrel::WaitableLog<std::uint16_t> ports_;
    ombrel::WaitableLog<Packet> packets_;
};

// Whether a sound server answers where the environment points (PULSE_SERVER or the runtime folder).
bool soundServerAvailable();

// Plays a sine of `hertz` at `amplitude` (full scale 1) for `seconds` on the default output, as
// 48 kHz stereo; the player runs until it is done or the returned process is destroyed.
std::unique_ptr<ombrel::Subprocess> playTone(const ombrel::testing::TemporaryFolder& folder, double hertz,
                                             float amplitude, double seconds);

} // namespace velvane::testing
