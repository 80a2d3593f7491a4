#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace ombrel {

// Remembers which sequence numbers were seen lately, so that a datagram delivered twice (by the
// network or by someone replaying it) is used once. Numbers more than `size` below the highest one
// seen count as seen: they are too old to tell apart from a replay.
class ReplayWindow {
public:
    static constexpr std::uint64_t size = 4096;

    // True the first time `seq` is offered while it is inside the window.
    bool accept(std::uint64_t seq);

private:
    bool test(std::uint64_t seq) const { return (bits_[(seq % size) / 64] >> (seq % 64)) & 1; }
    void set(std::uint64_t seq) { bits_[(seq % size) / 64] |= std::uint64_t(1) << (seq % 64); }
    void clear(std::uint64_t seq) { bits_[(seq % size) / 64] &= ~(std::uint64_t(1) << (seq % 64)); }

    std::optional<std::uint64_t> highest_;
    std::array<std::uint64_t, size / 64> bits_{};
};

} // namespace ombrel
