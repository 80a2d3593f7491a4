#pragma once

#include "Velvane/platform/IconRenderer.hpp"

#include <cstddef>
#include <cstdint>

namespace velvane {

// Icons drawn with cairo: PNG files scaled with cairo's good filter, SVG files drawn by librsvg at
// the size asked for. Each call uses surfaces of its own, so any thread may call.
class CairoIconRenderer final : public IconRenderer {
public:
    std::optional<ombrel::Bytes> renderPNG(const std::filesystem::path& file, int size) override;

    // Icon files are small; these bound what a stray file can cost.
    static constexpr std::size_t maxFileBytes = 8 * 1024 * 1024;
    static constexpr std::uint32_t maxImageEdge = 4096;
};

} // namespace velvane
