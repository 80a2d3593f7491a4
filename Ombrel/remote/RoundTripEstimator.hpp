#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace ombrel {

// The smoothed round-trip time, its variation and the retransmission timeout derived from them,
// in nanoseconds. Before the first sample the timeout is the initial one; every sample sets it
// to the smoothed time plus four variations (at least `varianceFloor` each), kept within the
// bounds; a timeout doubles it up to the upper bound.
class RoundTripEstimator {
public:
    // The smallest variation a timeout allows for, so that a perfectly steady path still leaves a
    // margin for the peer's scheduling.
    static constexpr std::uint64_t varianceFloor = 250'000;

    RoundTripEstimator(std::uint64_t initialTimeout, std::uint64_t minimumTimeout, std::uint64_t maximumTimeout);

    void addSample(std::uint64_t sample);
    // Doubles the timeout after it expired, up to the upper bound.
    void backOff();

    std::optional<std::uint64_t> smoothed() const { return smoothed_; }
    std::uint64_t variance() const { return variance_; }
    std::uint64_t retransmissionTimeout() const { return timeout_; }

    std::optional<std::string> invariantViolation() const;

private:
    std::uint64_t minimum_;
    std::uint64_t maximum_;
    std::optional<std::uint64_t> smoothed_;
    std::uint64_t variance_ = 0;
    std::uint64_t timeout_;
};

} // namespace ombrel
