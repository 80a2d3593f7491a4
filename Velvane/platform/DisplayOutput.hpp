#pragma once

#include <cstdint>
#include <string>

namespace velvane {

// One active display output as the desktop reports it, before the host arranges the list.
struct DisplayOutput {
    std::uint32_t id = 0;    // stable for the output while it exists (the RandR output on X11)
    std::string name;        // the output's name; empty when the desktop gives none
    std::int32_t x = 0;      // position of its top-left corner on the desktop
    std::int32_t y = 0;
    double width = 0;        // size in desktop units
    double height = 0;
    std::uint32_t source = 0; // what feeds it (the CRTC); outputs with the same source mirror each other
    bool isPrimary = false;  // the desktop's own choice of main output

    bool operator==(const DisplayOutput&) const = default;
};

} // namespace velvane
