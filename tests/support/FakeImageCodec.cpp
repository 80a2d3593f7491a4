/*
 * Plays an image codec with a 13-byte header and padding instead of pixels. The encoders go
 * through encoded(), with PNG and JPEG lengths coming from replaceable callbacks, while peekSize()
 * and decode() go through read(). A decoded image carries only its size, so scaling just makes a
 * new one.
 */
#include "support/FakeImageCodec.hpp"

#include <algorithm>

namespace velvane::testing {
namespace {

constexpr std::size_t headerLength = 13; // "FIMG", format, width and height as 32-bit big-endian

class FakeImage final : public ImageCodec::Image {
public:
    explicit FakeImage(ImageCodec::Size size) : size_(size) {}
    ImageCodec::Size size() const override { return size_; }

private:
    ImageCodec::Size size_;
};

void put32(ombrel::Bytes& out, std::int64_t value) {
    // Highest byte first, so 300 becomes 0, 0, 1, 44. Only the low 32 bits are kept.
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(std::uint8_t(std::uint64_t(value) >> shift));
}

std::int64_t get32(std::span<const std::uint8_t> in) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | in[std::size_t(i)];
    return value;
}

} // namespace

ombrel::Bytes FakeImageCodec::encoded(Format format, Size size, std::size_t length) {
    ombrel::Bytes out = {'F', 'I', 'M', 'G', std::uint8_t(format)};
    put32(out, size.width);
    put32(out, size.height);
    // A length below 13 is raised so that the header is never cut: 0 gives 13 bytes, 100 gives the
    // header and 87 bytes of padding.
    out.resize(std::max(length, headerLength), 0xAB);
    return out;
}

std::optional<std::pair<FakeImageCodec::Format, ImageCodec::Size>> FakeImageCodec::read(
    std::span<const std::uint8_t> bytes) {
    // The length check comes first and keeps the tag comparison and the reads at offsets 5 and 9
    // within the bytes.
    if (bytes.size() < headerLength || !std::equal(bytes.begin(), bytes.begin() + 4, "FIMG")) return std::nullopt;
    return std::pair{Format(bytes[4]), Size{get32(bytes.subspan(5)), get32(bytes.subspan(9))}};
}

std::optional<ImageCodec::Size> FakeImageCodec::peekSize(std::span<const std::uint8_t> bytes) {
    auto image = read(bytes);
    if (!image) return std::nullopt;
    return image->second;
}

std::unique_ptr<ImageCodec::Image> FakeImageCodec::decode(std::span<const std::uint8_t> bytes) {
    // Counts failed decodes as well; peekSize() leaves the counter alone.
    ++decodes;
    auto image = read(bytes);
    if (!image) return nullptr;
    return std::make_unique<FakeImage>(image->second);
}

std::unique_ptr<ImageCodec::Image> FakeImageCodec::scaled(const Image&, Size size) {
    return std::make_unique<FakeImage>(size);
}

std::optional<ombrel::Bytes> FakeImageCodec::encodePNG(const Image& image) {
    return encoded(Format::png, image.size(), pngLength(image.size()));
}

std::optional<ombrel::Bytes> FakeImageCodec::encodeJPEG(const Image& image, int quality) {
    jpegAttempts.push_back(image.size());
    jpegQualities.push_back(quality);
    return encoded(Format::jpeg, image.size(), jpegLength(image.size()));
}

std::optional<ombrel::Bytes> FakeImageCodec::encodeTIFF(const Image& image) {
    // No callback sets this length, so a TIFF is always the bare header.
    return encoded(Format::tiff, image.size(), headerLength);
}

} // namespace velvane::testing
