// Arbitrary bytes arriving on the host's end of a control connection, cut into reads of varying
// sizes: the connection never crashes, never hangs, and ends with exactly one final event.

#include "Ombrel/control/ControlConnection.hpp"

#include <cstdint>
#include <cstdlib>
#include <deque>
#include <map>
#include <span>

using namespace ombrel;

namespace {

// A serial queue run by hand: posted work runs when drained; timers all fire when asked.
class ManualQueue final : public Queue, public QueueFactory {
public:
    const std::string& label() const override { return label_; }
    void post(std::function<void()> work) override { items_.push_back(std::move(work)); }
    Timer postAfter(Duration, std::function<void()> work) override {
        auto state = std::make_shared<Timer::State>();
        timers_.emplace_back(state, std::move(work));
        return Timer(state);
    }
    bool isCurrent() const override { return running_; }
    const Clock& clock() const override { return clock_; }
    QueuePtr makeQueue(std::string) override { return self.lock(); }

    // Runs everything posted, including what that posts; bounded so a loop shows up as a failure.
    void drain() {
        for (int steps = 0; !items_.empty(); ++steps) {
            if (steps > 1'000'000) std::abort();
            auto work = std::move(items_.front());
            items_.pop_front();
            running_ = true;
            work();
            running_ = false;
        }
    }
    void fireTimers() {
        auto timers = std::move(timers_);
        timers_.clear();
        for (auto& [state, work] : timers) {
            if (state->fire()) post(std::move(work));
        }
        drain();
    }

    std::weak_ptr<ManualQueue> self;

private:
    std::string label_ = "fuzz";
    SystemClock clock_;
    std::deque<std::function<void()>> items_;
    std::deque<std::pair<std::shared_ptr<Timer::State>, std::function<void()>>> timers_;
    bool running_ = false;
};

// Serves the input as the peer's bytes: the first byte of each piece sets the piece's length.
class FuzzTransport final : public ControlTransport {
public:
    FuzzTransport(std::span<const std::uint8_t> input) : input_(input) {}

    std::optional<std::string> remoteHost() const override { return "192.0.2.1"; }
    void start(QueuePtr queue, StateHandler state, ViabilityHandler) override {
        queue_ = std::move(queue);
        queue_->post([state] { state(ControlTransportState::ready()); });
    }
    void send(Bytes, SendCompletion completion) override {
        queue_->post([completion] { completion(std::nullopt); });
    }
    void receive(std::size_t maximumLength, ReceiveCompletion completion) override {
        if (maximumLength == 0 || maximumLength > 65536) std::abort();
        queue_->post([this, maximumLength, completion] {
            if (input_.empty()) {
                completion(std::nullopt, true, std::nullopt);
                return;
            }
            std::size_t piece = 1 + input_[0] % 64;
            input_ = input_.subspan(1);
            piece = std::min({piece * 17, input_.size(), maximumLength});
            std::optional<Bytes> bytes;
            if (piece > 0) bytes = Bytes(input_.begin(), input_.begin() + static_cast<long>(piece));
            input_ = input_.subspan(piece);
            completion(std::move(bytes), input_.empty(), std::nullopt);
        });
    }
    void cancel() override {}

private:
    std::span<const std::uint8_t> input_;
    QueuePtr queue_;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const StaticIdentity identity = StaticIdentity::generate();
    auto queue = std::make_shared<ManualQueue>();
    queue->self = queue;
    int finals = 0;
    {
        auto transport = std::make_shared<FuzzTransport>(std::span<const std::uint8_t>(data, size));
        DeviceInfo device{"FUZZ", "Fuzz", DeviceInfo::Platform::macOS, 5};
        auto connection = ControlConnection::make(
            transport, ControlRole::server([](const HandshakeHello&) { return HandshakeDecision::accept(); }),
            identity, device, *queue);
        connection->start(queue, [&finals](const ControlConnection::Event& event) {
            if (event.isFinal()) ++finals;
        });
        queue->drain();
        queue->fireTimers();
        queue->fireTimers();
    }
    queue->drain();
    if (finals != 1) std::abort();
    return 0;
}
