#pragma once

#include "Ombrel/coding/Bytes.hpp"

#include <filesystem>
#include <optional>

namespace velvane {

// Draws an icon file into a square bitmap and encodes it as PNG.
class IconRenderer {
public:
    virtual ~IconRenderer() = default;

    // The image in `file` drawn into size x size pixels with alpha, its shape kept and centred,
    // as PNG; none when the file cannot be read or drawn.
    virtual std::optional<ombrel::Bytes> renderPNG(const std::filesystem::path& file, int size) = 0;
};

} // namespace velvane
