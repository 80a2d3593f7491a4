#pragma once

#include "Ombrel/runtime/Clock.hpp"

#include <optional>
#include <string>

namespace ombrel {

// The smoothed round-trip time, its variation and the retransmission timeout derived from them. Before the first sample the timeout is the initial one; every sample sets it
// to the smoothed time plus four variations (at least `varianceFloor` each), kept within the
// bounds; a timeout doubles it up to the upper bound.
class RoundTripEstimator {
public:
    // The smallest variation a timeout allows for, so that a perfectly steady path still leaves a
    // margin for the peer's scheduling.
    static constexpr Duration varianceFloor = std::chrono::microseconds(250);

    RoundTripEstimator(Duration initialTimeout, Duration minimumTimeout, Duration maximumTimeout);

    void addSample(Duration sample);
    // Doubles the timeout after it expired, up to the upper bound.
    void backOff();

    std::optional<Duration> smoothed() const { return smoothed_; }
    Duration variance() const { return variance_; }
    Duration retransmissionTimeout() const { return timeout_; }

    std::optional<std::string> invariantViolation() const;

private:
    Duration minimum_;
    Duration maximum_;
    std::optional<Duration> smoothed_;
    Duration variance_{};
    Duration timeout_;
};

} // namespace ombrel
