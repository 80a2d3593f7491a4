#include "Ombrel/remote/ProbeReplayWindow.hpp"

namespace ombrel {

bool ProbeReplayWindow::accept(std::uint32_t seq) {
    if (!newest_) {
        newest_ = seq;
        set(seq);
        return true;
    }
    auto behind = static_cast<std::int32_t>(*newest_ - seq);
    if (behind >= 0) {
        if (static_cast<std::uint32_t>(behind) >= size || test(seq)) return false;
        set(seq);
        return true;
    }
    // Ahead: the numbers skipped over and the new one leave the window's far end empty.
    std::uint32_t ahead = seq - *newest_;
    if (ahead >= size) {
        bits_.fill(0);
    } else {
        for (std::uint32_t n = *newest_ + 1; n != seq + 1; ++n) clear(n);
    }
    newest_ = seq;
    set(seq);
    return true;
}

} // namespace ombrel
