#pragma once

#include "Velvane/platform/ImageCodec.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <vector>

namespace velvane::testing {

// Images as a tag, a format letter and a pixel size, padded to whatever length the test wants, so
// a test chooses how large each encoding of each size comes out without real pixels.
class FakeImageCodec final : public ImageCodec {
public:
    enum class Format : char { png = 'P', jpeg = 'J', tiff = 'T' };

    // Encoded bytes of `size` in `format`, `length` bytes long (at least the 13-byte header).
    static ombrel::Bytes encoded(Format format, Size size, std::size_t length = 0);
    // What an encoding holds: its format and size; none for other bytes.
    static std::optional<std::pair<Format, Size>> read(std::span<const std::uint8_t> bytes);

    std::optional<Size> peekSize(std::span<const std::uint8_t> bytes) override;
    std::unique_ptr<Image> decode(std::span<const std::uint8_t> bytes) override;
    std::unique_ptr<Image> scaled(const Image& image, Size size) override;
    std::optional<ombrel::Bytes> encodePNG(const Image& image) override;
    std::optional<ombrel::Bytes> encodeJPEG(const Image& image, int quality) override;
    std::optional<ombrel::Bytes> encodeTIFF(const Image& image) override;

    // Encoded lengths per size; by default a byte per pixel.
    std::function<std::size_t(Size)> pngLength = [](Size s) { return std::size_t(s.pixels()); };
    std::function<std::size_t(Size)> jpegLength = [](Size s) { return std::size_t(s.pixels()); };

    int decodes = 0;
    std::vector<Size> jpegAttempts;
    std::vector<int> jpegQualities;
};

} // namespace velvane::testing
