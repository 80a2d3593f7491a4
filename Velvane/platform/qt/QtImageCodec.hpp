#pragma once

#include "Velvane/platform/ImageCodec.hpp"

namespace velvane {

// Still images through Qt's image readers and writers (PNG built in; JPEG and TIFF from Qt's image
// format plugins). Needs no running Qt application; any thread, one call at a time per object.
class QtImageCodec final : public ImageCodec {
public:
    std::optional<Size> peekSize(std::span<const std::uint8_t> encoded) override;
    std::unique_ptr<Image> decode(std::span<const std::uint8_t> encoded) override;
    std::unique_ptr<Image> scaled(const Image& image, Size size) override;
    std::optional<ombrel::Bytes> encodePNG(const Image& image) override;
    std::optional<ombrel::Bytes> encodeJPEG(const Image& image, int quality) override;
    std::optional<ombrel::Bytes> encodeTIFF(const Image& image) override;
};

} // namespace velvane
