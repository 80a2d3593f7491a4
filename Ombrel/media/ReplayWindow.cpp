/*
 * Accepts each sequence number once, using a ring of bits that slides with the highest number.
 */
#include "Ombrel/media/ReplayWindow.hpp"

namespace ombrel {

bool ReplayWindow::accept(std::uint64_t seq) {
    if (!highest_ || seq > *highest_) {
        if (!highest_ || seq - *highest_ >= size) {
            bits_.fill(0);
        } else {
            // Skipped numbers reuse bits from 4096 earlier: going from 5000 to 5003 clears 5001
            // and 5002, which held 905 and 906.
            for (std::uint64_t n = *highest_ + 1; n != seq; ++n) clear(n);
        }
        highest_ = seq;
        set(seq);
        return true;
    }
    if (*highest_ - seq >= size || test(seq)) return false;
    set(seq);
    return true;
}

} // namespace ombrel
