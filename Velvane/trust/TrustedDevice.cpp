/*
 * Converts between wall-clock times and the persisted seconds since 2001: 978307200 s after the
 * 1970 epoch becomes 0, and an earlier time turns negative.
 */
#include "Velvane/trust/TrustedDevice.hpp"

namespace velvane {

double TrustedDevice::referenceSeconds(ombrel::WallTime time) {
    return std::chrono::duration<double>(time.time_since_epoch()).count() - referenceDateOffset;
}

ombrel::WallTime TrustedDevice::wallTime(double referenceSeconds) {
    return ombrel::WallTime(std::chrono::duration_cast<ombrel::WallTime::duration>(
        std::chrono::duration<double>(referenceSeconds + referenceDateOffset)));
}

} // namespace velvane
