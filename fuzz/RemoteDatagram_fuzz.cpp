// Remote datagrams from the network: the decoder must refuse anything malformed with its error and
// nothing else, what it accepts must encode back to the same bytes, and a reliable stream fed the
// decoded segments must keep its bookkeeping sound.

#include "Ombrel/remote/ReliableStream.hpp"
#include "Ombrel/remote/RemotePacket.hpp"

#include <cstdint>
#include <cstdlib>
#include <map>

namespace {

using namespace ombrel;

// Virtual time: timers run when the fuzzer's bytes move the clock.
class ManualScheduler final : public StreamScheduler {
public:
    TimePoint now() const override { return now_; }
    ScheduledTimer schedule(TimePoint deadline, std::function<void()> handler) override {
        auto id = next_++;
        timers_.emplace(std::make_pair(std::max(deadline, now_), id), std::move(handler));
        return ScheduledTimer{[this, id, deadline = std::max(deadline, now_)] { timers_.erase({deadline, id}); }};
    }
    void advance(Duration by) {
        const TimePoint target = now_ + by;
        while (!timers_.empty() && timers_.begin()->first.first <= target) {
            auto node = timers_.extract(timers_.begin());
            now_ = node.key().first;
            node.mapped()();
        }
        now_ = target;
    }

private:
    TimePoint now_ = TimePoint(std::chrono::seconds(1));
    std::uint64_t next_ = 0;
    std::map<std::pair<TimePoint, std::uint64_t>, std::function<void()>> timers_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> input(data, size);
    try {
        auto packet = RemotePacket::decode(input);
        if (packet.encoded() != Bytes(input.begin(), input.end())) std::abort();
    } catch (const RemotePacketError&) {
    }

    // The same bytes as a run of datagrams (each prefixed by a length byte) into one stream.
    auto scheduler = std::make_shared<ManualScheduler>();
    ReliableStream::Configuration configuration;
    configuration.receiveBufferSize = 64 * 1024;
    auto stream = ReliableStream::create(configuration, scheduler, [](const StreamSegment&) {});
    stream->write(Bytes(20'000, 1));
    std::size_t offset = 0;
    while (offset < size) {
        std::size_t length = std::min<std::size_t>(data[offset], size - offset - 1);
        auto datagram = input.subspan(offset + 1, length);
        offset += 1 + length;
        try {
            auto packet = RemotePacket::decode(datagram);
            if (auto* segment = std::get_if<RemotePacket::Stream>(&packet.kind)) stream->receive(segment->segment);
        } catch (const RemotePacketError&) {
        }
        if (length > 0) scheduler->advance(datagram[0] * std::chrono::milliseconds(10));
        stream->read(static_cast<std::int64_t>(length) * 100);
        if (stream->invariantViolation()) std::abort();
    }
    return 0;
}
