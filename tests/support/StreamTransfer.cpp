/*
 * Runs two reliable streams against each other over a pair of simulated links and reports whether
 * both directions arrived intact. pump writes bytes computed from offset and direction, segments
 * travel as encoded packets, and the peer's event handler compares what it reads with the same
 * pattern, so no copy of the data is kept for comparison. Everything runs on one virtual clock,
 * and the callbacks share the locals of run by reference. A non-empty result.failure ends the main
 * loop.
 */
#include "support/StreamTransfer.hpp"

#include "Ombrel/remote/DispatchStreamScheduler.hpp"
#include "Ombrel/remote/RemotePacket.hpp"
#include "support/SimulatedClock.hpp"

#include <algorithm>
#include <memory>

namespace ombrel {

namespace {

// Runs a check after every timer of the stream it serves.
class CheckingScheduler final : public StreamScheduler {
public:
    CheckingScheduler(QueuePtr queue, std::function<void()> afterEvent)
        : inner_(std::move(queue)), afterEvent_(std::move(afterEvent)) {}
    TimePoint now() const override { return inner_.now(); }
    ScheduledTimer schedule(TimePoint deadline, std::function<void()> handler) override {
        // The callback runs after the handler, so the check sees the state the timer left behind.
        return inner_.schedule(deadline, [handler = std::move(handler), after = afterEvent_] {
            handler();
            after();
        });
    }

private:
    DispatchStreamScheduler inner_;
    std::function<void()> afterEvent_;
};

struct Side {
    int direction = 0; // of the bytes this side sends
    std::shared_ptr<ReliableStream> stream;
    std::uint64_t toSend = 0;
    std::uint64_t written = 0;
    // Writes handed to the stream whose completion has not come yet; pump keeps it within
    // writesInFlight.
    int pending = 0;
    bool pumping = false;
    bool finished = false;
    std::uint64_t toReceive = 0;
    StreamTransfer::End end;
};

} // namespace

std::uint8_t StreamTransfer::patternByte(std::uint64_t offset, int direction) {
    // Unsigned arithmetic wraps, so large offsets are fine, and the direction term sets the two
    // patterns apart. Offset 0 in direction 0 gives 0.
    std::uint64_t x = offset * 0x9E3779B97F4A7C15ULL + static_cast<std::uint64_t>(direction) * 0xD1B54A32D192ED03ULL;
    return static_cast<std::uint8_t>((x >> 29) ^ (x >> 47));
}

StreamTransfer::Result StreamTransfer::run(const Options& options) {
    // Declared first so that it is destroyed last, after the queues and links that depend on it.
    SimulatedClock clock;
    auto queueA = clock.makeQueue("Ombrel.RemoteEndpoint.a");
    auto queueB = clock.makeQueue("Ombrel.RemoteEndpoint.b");
    Result result;
    Side a, b;
    a.direction = 0;
    b.direction = 1;
    a.toSend = b.toReceive = options.bytesAToB;
    b.toSend = a.toReceive = options.bytesBToA;

    auto afterEvent = [&] {
        ++result.events;
        // The checks stop after a failure, so the message stays with the event where things first
        // went wrong.
        if (!options.checkInvariants || !result.failure.empty()) return;
        for (Side* side : {&a, &b}) {
            if (!side->stream) continue;
            if (auto violation = side->stream->invariantViolation()) {
                result.failure = std::string(side == &a ? "a: " : "b: ") + *violation;
            }
        }
    };

    SimulatedLink aToB(queueB, options.aToB);
    SimulatedLink bToA(queueA, options.bToA);
    const Bytes token(16, 0x42);
    constexpr std::uint64_t connectionID = 0x0123456789ABCDEFULL;
    // Both ends derive their numbers from the same token and connection ID, so each stream can be
    // configured with its peer's starting number without exchanging it.
    auto isn = [&](RemoteRole role) { return RemotePacket::initialSequenceNumber(token, connectionID, role); };

    auto makeStream = [&](Side& side, QueuePtr queue, SimulatedLink& out, RemoteRole role, RemoteRole peerRole) {
        auto cfg = options.configuration;
        cfg.initialSendSequence = isn(role);
        cfg.initialReceiveSequence = isn(peerRole);
        auto scheduler = std::make_shared<CheckingScheduler>(queue, afterEvent);
        side.stream = ReliableStream::create(cfg, scheduler, [&out](const StreamSegment& segment) {
            out.send(RemotePacket{RemotePacket::Stream{connectionID, segment}}.encoded());
        });
    };
    makeStream(a, queueA, aToB, RemoteRole::initiator, RemoteRole::responder);
    makeStream(b, queueB, bToA, RemoteRole::responder, RemoteRole::initiator);

    auto deliverTo = [&](Side& side) {
        return [&side, &afterEvent, &result](Bytes datagram) {
            // A decoding error must not escape into the clock's loop; it becomes the failure that
            // ends the run.
            try {
                auto packet = RemotePacket::decode(datagram);
                if (auto* stream = std::get_if<RemotePacket::Stream>(&packet.kind)) side.stream->receive(stream->segment);
            } catch (const RemotePacketError& error) {
                if (result.failure.empty()) result.failure = std::string("undecodable datagram: ") + error.what();
            }
            afterEvent();
        };
    };
    aToB.setReceiver(deliverTo(b));
    bToA.setReceiver(deliverTo(a));

    const TimePoint start = clock.now();
    // A std::function rather than auto, since the completion inside it has to call pump again.
    std::function<void(Side&)> pump = [&](Side& side) {
        if (side.pumping) return; // a completion inside write(): the loop below goes on
        side.pumping = true;
        while (side.pending < options.writesInFlight && side.written < side.toSend && !side.stream->isClosed()) {
            // The last write takes what is left: 10000 bytes with a writeSize of 4096 go as 4096,
            // 4096 and 1808.
            std::uint64_t size = std::min<std::uint64_t>(options.writeSize, side.toSend - side.written);
            Bytes bytes(size);
            for (std::uint64_t i = 0; i < size; ++i) bytes[i] = patternByte(side.written + i, side.direction);
            // Both counts are raised before write(), because the completion may run inside that
            // call and lowers pending.
            side.written += size;
            ++side.pending;
            side.stream->write(std::move(bytes), [&side, &pump](std::optional<ReliableStreamError> error) {
                --side.pending;
                if (!error) pump(side);
            });
        }
        side.pumping = false;
        // An empty direction gets here without writing anything and still calls finish(). The flag
        // keeps later completions from calling it again.
        if (side.written == side.toSend && !side.finished) {
            side.finished = true;
            side.stream->finish();
        }
    };

    for (Side* side : {&a, &b}) {
        side->stream->setEventHandler([side, &result, &clock, start](const ReliableStream::Event& event) {
            // There is no return here: a Closed event goes on to the read loop, so bytes still
            // waiting in the stream are counted too.
            if (auto* closed = std::get_if<ReliableStream::Closed>(&event)) {
                side->end.closed = true;
                side->end.closeError = closed->error;
            }
            while (auto bytes = side->stream->read(1 << 20)) {
                for (std::size_t i = 0; i < bytes->size(); ++i) {
                    // What arrives was made by the other side, whose direction is 1 minus ours:
                    // side a, with direction 0, checks against pattern 1.
                    if ((*bytes)[i] != patternByte(side->end.received + i, 1 - side->direction) &&
                        result.failure.empty()) {
                        result.failure = "byte " + std::to_string(side->end.received + i) + " differs";
                    }
                }
                side->end.received += bytes->size();
            }
            // The count alone is not enough: the stream must also report its end. The time is
            // stored once and later events leave it alone.
            if (side->end.received == side->toReceive && !side->end.allReceivedAt && side->stream->isAtEnd()) {
                side->end.allReceivedAt = clock.now() - start;
            }
            if (side->end.received > side->toReceive && result.failure.empty()) result.failure = "more bytes than sent";
        });
    }
    // Posted rather than called, so that the first writes run on the stream's own queue once the
    // clock moves.
    queueA->post([&] { pump(a); });
    queueB->post([&] { pump(b); });

    // Time moves in steps of 100 ms, so elapsed is rounded up: if both ends have closed by 230 ms
    // it reads 300 ms. allReceivedAt is not rounded, as it is taken inside the event.
    while (!(a.end.closed && b.end.closed) && result.failure.empty() && clock.now() - start < options.timeLimit) {
        clock.advance(std::chrono::milliseconds(100));
    }
    result.elapsed = clock.now() - start;
    if (result.failure.empty() && !(a.end.closed && b.end.closed)) result.failure = "the transfer did not end in time";
    for (Side* side : {&a, &b}) {
        side->end.statistics = side->stream->statistics();
        // A close error alone is not a failure and is left in End for the caller to judge; missing
        // bytes are a failure.
        if (result.failure.empty() && side->end.received != side->toReceive) {
            result.failure = "only " + std::to_string(side->end.received) + " bytes arrived";
        }
    }
    result.a = a.end;
    result.b = b.end;
    result.aToB = aToB.counters();
    result.bToA = bToA.counters();
    // The streams must go before the clock that holds their timers.
    a.stream->setEventHandler({});
    b.stream->setEventHandler({});
    a.stream.reset();
    b.stream.reset();
    return result;
}

} // namespace ombrel
