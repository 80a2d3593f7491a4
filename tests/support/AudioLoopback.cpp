/*
 * Joins a media server and a media client over loopback UDP in one process and records the audio
 * packets that arrive, and also offers a sound server check and a tone player for audio tests. The
 * constructor waits for the server's port before it makes the client; connect then waits until the
 * sender is active. Callbacks on the pool's queues fill the logs that tests read.
 */
#include "support/AudioLoopback.hpp"

#include <array>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <numbers>
#include <thread>

namespace velvane::testing {
namespace {

ombrel::SessionKey keyOf(std::uint8_t fill) {
    std::array<std::uint8_t, ombrel::SessionKey::size> bytes;
    bytes.fill(fill);
    return ombrel::SessionKey(bytes);
}

constexpr std::uint32_t session = 0xA0D10;

} // namespace

AudioLoopback::AudioLoopback(unsigned threads) : pool_(threads), mainQueue_(pool_.makeQueue("main")) {
    const ombrel::SessionKeys host{keyOf(1), keyOf(2), keyOf(3), keyOf(4)};
    // The same four keys with each pair swapped, so that what is one direction for the host is the
    // opposite one for the phone.
    const ombrel::SessionKeys phone{keyOf(2), keyOf(1), keyOf(4), keyOf(3)};
    // Port 0 lets the system pick a free port; the Ready event tells which.
    server_ = ombrel::MediaServer::create(pool_, 0);
    server_->start(mainQueue_, [this](const ombrel::MediaServer::Event& event) {
        if (auto* ready = std::get_if<ombrel::MediaServer::Ready>(&event)) ports_.push(ready->port);
    });
    sender_ = server_->registerSender(session, host);
    // Without a port client_ stays null. The other methods check for that, and connect returns
    // false at once.
    if (!ports_.waitForCount(1, std::chrono::seconds(10))) return;
    client_ = ombrel::MediaClient::udp(pool_, "127.0.0.1", ports_.snapshot().front(), session, phone);
    client_->start(mainQueue_, pool_.makeQueue("phone audio"), [this](ombrel::MediaClient::Event event) {
        if (auto* audio = std::get_if<ombrel::MediaClient::Audio>(&event)) {
            packets_.push({std::chrono::steady_clock::now(), std::move(audio->packet), audio->seq});
        }
    });
}

AudioLoopback::~AudioLoopback() {
    // The pool must be stopped here and not left to its own destructor: the logs are declared
    // after it and so destroyed before it, while callbacks could still push into them.
    if (client_) client_->stop();
    server_->stop();
    pool_.stop();
}

bool AudioLoopback::connect(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (client_ && std::chrono::steady_clock::now() < deadline) {
        if (sender_->isActive()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void AudioLoopback::stopReceiving() {
    if (client_) client_->stop();
}

bool soundServerAvailable() {
    if (!std::getenv("PULSE_SERVER") && !std::getenv("XDG_RUNTIME_DIR")) return false;
    try {
        // A pactl that cannot be run counts as no sound server, like one that reports failure.
        return ombrel::Subprocess::run({"pactl", "info"}, {}, std::chrono::seconds(5)).exitCode == 0;
    } catch (const std::exception&) {
        return false;
    }
}

std::unique_ptr<ombrel::Subprocess> playTone(const ombrel::testing::TemporaryFolder& folder, double hertz,
                                             float amplitude, double seconds) {
    const auto path = folder / "tone.raw";
    {
        // The inner scope closes the file, so that all samples are written out before the player
        // opens it.
        std::ofstream out(path, std::ios::binary);
        const auto frames = static_cast<std::size_t>(48'000 * seconds);
        for (std::size_t f = 0; f < frames; ++f) {
            const float sample = amplitude * float(std::sin(2 * std::numbers::pi * hertz * double(f) / 48'000));
            // Each sample is written twice, for left and right. Half a second is 24,000 frames of
            // 8 bytes, 192,000 bytes.
            out.write(reinterpret_cast<const char*>(&sample), sizeof sample);
            out.write(reinterpret_cast<const char*>(&sample), sizeof sample);
        }
    }
    // The player reads the file while it runs, so the folder must outlast it.
    return std::make_unique<ombrel::Subprocess>(std::vector<std::string>{
        "pacat", "-p", "--raw", "--format=float32le", "--rate=48000", "--channels=2", "--latency-msec=20",
        path.string()});
}

} // namespace velvane::testing
