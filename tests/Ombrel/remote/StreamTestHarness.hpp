#pragma once

// A reliable stream on a simulated queue whose output is recorded, and a scripted peer.

#include "Ombrel/remote/DispatchStreamScheduler.hpp"
#include "Ombrel/remote/ReliableStream.hpp"
#include "support/SimulatedClock.hpp"

#include <gtest/gtest.h>

#include <random>

#include <vector>

namespace ombrel::testing {

constexpr Duration ms = std::chrono::milliseconds(1);
constexpr Duration sec = std::chrono::seconds(1);
// The simulated clock starts here: times in the tests are written as `epoch + ...`.
constexpr TimePoint epoch{};

class StreamTest : public ::testing::Test {
protected:
    struct Sent {
        TimePoint at;
        StreamSegment segment;
    };
    struct Noted {
        TimePoint at;
        ReliableStream::Event event;
    };

    SimulatedClock clock;
    QueuePtr queue = clock.makeQueue("Ombrel.RemoteEndpoint");
    std::shared_ptr<DispatchStreamScheduler> scheduler = std::make_shared<DispatchStreamScheduler>(queue);
    std::vector<Sent> sent;
    std::vector<Noted> events;
    std::shared_ptr<ReliableStream> stream;

    void open(ReliableStream::Configuration configuration = {}) {
        stream = ReliableStream::create(configuration, scheduler, [this](const StreamSegment& segment) {
            sent.push_back(Sent{scheduler->now(), segment});
        });
        stream->setEventHandler([this](const ReliableStream::Event& event) {
            events.push_back(Noted{scheduler->now(), event});
        });
    }

    void TearDown() override { expectSound(); }

    TimePoint now() const { return scheduler->now(); }

    // Moves virtual time to `t`, running every timer due on the way.
    void runTo(TimePoint t) {
        clock.advanceTo(t);
        expectSound();
    }
    void runTo(Duration sinceStart) { runTo(epoch + sinceStart); }

    void expectSound() const {
        if (!stream) return;
        auto violation = stream->invariantViolation();
        EXPECT_FALSE(violation) << *violation;
    }

    // A segment from the peer, in offsets (both initial sequence numbers are 0 unless a test says).
    StreamSegment peer(std::uint64_t seq, std::uint64_t ack, Bytes payload = {},
                       StreamSegment::Flags flags = StreamSegment::Flags::none(), std::uint32_t window = 1 << 20,
                       std::vector<StreamSegment::SackRange> sacks = {}, std::uint32_t echo = 0) const {
        const auto& cfg = stream->configuration();
        return StreamSegment(flags, static_cast<std::uint32_t>(cfg.initialReceiveSequence + seq),
                             static_cast<std::uint32_t>(cfg.initialSendSequence + ack), window,
                             static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::microseconds>(now() - epoch).count()) | 1, echo, std::move(sacks), std::move(payload));
    }

    void receive(const StreamSegment& segment) {
        stream->receive(segment);
        expectSound();
    }

    std::size_t sentSince(std::size_t mark) const { return sent.size() - mark; }
    const StreamSegment& last() const { return sent.back().segment; }

    // Send times since the start.
    std::vector<Duration> sendTimes(std::size_t from = 0) const {
        std::vector<Duration> out;
        for (std::size_t i = from; i < sent.size(); ++i) out.push_back(sent[i].at - epoch);
        return out;
    }
};

} // namespace ombrel::testing
