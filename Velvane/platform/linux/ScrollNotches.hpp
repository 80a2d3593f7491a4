#pragma once

#include <cstdint>

namespace velvane {

// Turns pixel scrolling into wheel notches (X buttons 4 to 7): every pixelsPerNotch pixels make a
// notch, and what is left over waits for the next amount in the same direction. Positive vertical
// amounts scroll up, positive horizontal ones left.
class ScrollNotches {
public:
    static constexpr std::int64_t pixelsPerNotch = 40;
    // More notches than this from one event are dropped, so a huge amount cannot flood the server.
    static constexpr std::int64_t maxNotchesPerEvent = 100;

    struct Notches {
        std::int64_t vertical = 0;   // > 0: up (button 4), < 0: down (button 5)
        std::int64_t horizontal = 0; // > 0: left (button 6), < 0: right (button 7)
        bool operator==(const Notches&) const = default;
    };

    Notches add(std::int32_t verticalPixels, std::int32_t horizontalPixels);

private:
    static std::int64_t take(std::int64_t& carried, std::int32_t pixels);

    std::int64_t vertical_ = 0;
    std::int64_t horizontal_ = 0;
};

} // namespace velvane
