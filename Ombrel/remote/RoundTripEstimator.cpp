#include "Ombrel/remote/RoundTripEstimator.hpp"

#include <algorithm>

namespace ombrel {

RoundTripEstimator::RoundTripEstimator(std::uint64_t initialTimeout, std::uint64_t minimumTimeout,
                                       std::uint64_t maximumTimeout)
    : minimum_(minimumTimeout), maximum_(maximumTimeout), timeout_(initialTimeout) {}

void RoundTripEstimator::addSample(std::uint64_t sample) {
    if (!smoothed_) {
        smoothed_ = sample;
        variance_ = sample / 2;
    } else {
        const std::uint64_t srtt = *smoothed_;
        const std::uint64_t deviation = srtt > sample ? srtt - sample : sample - srtt;
        variance_ = (3 * variance_ + deviation) / 4;
        smoothed_ = (sample + 7 * srtt) / 8;
    }
    const std::uint64_t margin = 4 * std::max(variance_, varianceFloor);
    timeout_ = std::min(maximum_, std::max(minimum_, *smoothed_ + margin));
}

void RoundTripEstimator::backOff() {
    timeout_ = std::min(maximum_, 2 * timeout_);
}

std::optional<std::string> RoundTripEstimator::invariantViolation() const {
    if (smoothed_ && minimum_ <= maximum_ && (timeout_ < minimum_ || timeout_ > maximum_)) {
        return std::string("the retransmission timeout left its bounds");
    }
    return std::nullopt;
}

} // namespace ombrel
