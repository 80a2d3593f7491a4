/*
 * Keeps a smoothed round-trip time and its variation, and derives from them a retransmission
 * timeout that backOff() doubles up to the maximum.
 */
#include "Ombrel/remote/RoundTripEstimator.hpp"

#include <algorithm>

namespace ombrel {

RoundTripEstimator::RoundTripEstimator(Duration initialTimeout, Duration minimumTimeout, Duration maximumTimeout)
    : minimum_(minimumTimeout), maximum_(maximumTimeout), timeout_(initialTimeout) {}

void RoundTripEstimator::addSample(Duration sample) {
    if (!smoothed_) {
        smoothed_ = sample;
        variance_ = sample / 2;
    } else {
        const Duration srtt = *smoothed_;
        const Duration deviation = srtt > sample ? srtt - sample : sample - srtt;
        // Uses the average from before this sample. Samples of 100 and 180 ms give variances of 50
        // and 57.5 and averages of 100 and 110.
        variance_ = (3 * variance_ + deviation) / 4;
        smoothed_ = (sample + 7 * srtt) / 8;
    }
    const Duration margin = 4 * std::max(variance_, varianceFloor);
    timeout_ = std::min(maximum_, std::max(minimum_, *smoothed_ + margin));
}

void RoundTripEstimator::backOff() {
    timeout_ = std::min(maximum_, 2 * timeout_);
}

std::optional<std::string> RoundTripEstimator::invariantViolation() const {
    // Checked only after a sample, since the initial timeout is taken unclamped.
    if (smoothed_ && minimum_ <= maximum_ && (timeout_ < minimum_ || timeout_ > maximum_)) {
        return std::string("the retransmission timeout left its bounds");
    }
    return std::nullopt;
}

} // namespace ombrel
