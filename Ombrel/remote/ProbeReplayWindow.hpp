#pragma once

#include <array>
#include <cstdint>
#include <optional>

namespace ombrel {

// The replay filter of a connection's probe sequence numbers (32 bits, wrapping): a number is
// taken once, and only while it is less than `size` behind the newest one taken; numbers ahead of
// the newest always pass. Fixed memory: one bit per number of the window.
class ProbeReplayWindow {
public:
    static constexpr std::uint32_t size = 4096;

    bool accept(std::uint32_t seq);
    std::optional<std::uint32_t> newest() const { return newest_; }

private:
    bool test(std::uint32_t seq) const { return (bits_[(seq % size) / 64] >> (seq % 64)) & 1; }
    void set(std::uint32_t seq) { bits_[(seq % size) / 64] |= std::uint64_t(1) << (seq % 64); }
    void clear(std::uint32_t seq) { bits_[(seq % size) / 64] &= ~(std::uint64_t(1) << (seq % 64)); }

    std::optional<std::uint32_t> newest_;
    std::array<std::uint64_t, size / 64> bits_{};
};

} // namespace ombrel
