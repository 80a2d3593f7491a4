/*
 * Holds at most one idle inhibitor by keeping its handle, so repeated calls neither stack requests
 * nor release twice.
 */
#include "Velvane/system/KeepAwake.hpp"

namespace velvane {

void KeepAwake::setActive(bool active) {
    if (active) {
        if (assertion_) return;
        assertion_ = power_.inhibitIdle(reason);
    } else {
        if (!assertion_) return;
        power_.releaseIdle(*assertion_);
        assertion_.reset();
    }
}

} // namespace velvane
