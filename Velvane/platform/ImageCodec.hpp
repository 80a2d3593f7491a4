#pragma once

#include "Ombrel/coding/Bytes.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>

namespace velvane {

// Decodes, scales and encodes still images (PNG, JPEG, TIFF). Encoded bytes come from outside
// (other applications, phones): callers learn an image's size from its header first and decide
// whether to decode it at all.
class ImageCodec {
public:
    struct Size {
        std::int64_t width = 0;
        std::int64_t height = 0;
        std::int64_t pixels() const { return width * height; }
        bool operator==(const Size&) const = default;
    };

    // Decoded pixels; what they hold is the codec's business.
    class Image {
    public:
        virtual ~Image() = default;
        virtual Size size() const = 0;
    };

    virtual ~ImageCodec() = default;

    // The pixel size an encoded image declares, read from its header without decoding it; none
    // when the bytes are no image the codec reads.
    virtual std::optional<Size> peekSize(std::span<const std::uint8_t> encoded) = 0;
    virtual std::unique_ptr<Image> decode(std::span<const std::uint8_t> encoded) = 0;
    // Resampled to `size` with smooth (high-quality) interpolation.
    virtual std::unique_ptr<Image> scaled(const Image& image, Size size) = 0;
    virtual std::optional<ombrel::Bytes> encodePNG(const Image& image) = 0;
    // `quality` from 0 (smallest) to 100 (best).
    virtual std::optional<ombrel::Bytes> encodeJPEG(const Image& image, int quality) = 0;
    virtual std::optional<ombrel::Bytes> encodeTIFF(const Image& image) = 0;
};

} // namespace velvane
