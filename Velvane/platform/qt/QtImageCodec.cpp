/*
 * Decodes, scales and encodes still images with Qt. Encoded input is wrapped without a copy and
 * read through a QBuffer; the resulting QImage travels between calls inside a QtImage, which the
 * scaling and encoding methods unwrap again. The codec keeps no state between calls, and failures
 * come back as null or an empty optional.
 */
#include "Velvane/platform/qt/QtImageCodec.hpp"

#include <QBuffer>
#include <QImage>
#include <QImageReader>
#include <QImageWriter>

#include <limits>

namespace velvane {
namespace {

class QtImage final : public ImageCodec::Image {
public:
    explicit QtImage(QImage image) : image_(std::move(image)) {}
    ImageCodec::Size size() const override { return {image_.width(), image_.height()}; }
    const QImage& image() const { return image_; }

private:
    QImage image_;
};

// The cast is unchecked: the image must come from decode or scaled of this codec. The reference
// lives no longer than the image.
const QImage& pixelsOf(const ImageCodec::Image& image) { return static_cast<const QtImage&>(image).image(); }

// The bytes without a copy, for a reader that lives no longer than the call.
QByteArray view(std::span<const std::uint8_t> bytes) {
    return QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
}

// Writes into memory. A quality of -1 asks Qt for the format's default; a format without a writer
// makes write fail and gives no value.
std::optional<ombrel::Bytes> encode(const QImage& image, const char* format, int quality) {
    if (image.isNull()) return std::nullopt;
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    if (!writer.write(image)) return std::nullopt;
    return ombrel::Bytes(out.begin(), out.end());
}

} // namespace

std::optional<ImageCodec::Size> QtImageCodec::peekSize(std::span<const std::uint8_t> encoded) {
    // view casts the length to the signed qsizetype, where a larger value would turn negative.
    if (encoded.size() > std::size_t(std::numeric_limits<qsizetype>::max())) return std::nullopt;
    QByteArray bytes = view(encoded);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    const QSize size = reader.size(); // from the header; nothing is decoded
    // Also reached when a format's reader cannot tell the size without decoding.
    if (!size.isValid()) return std::nullopt;
    return Size{size.width(), size.height()};
}

std::unique_ptr<ImageCodec::Image> QtImageCodec::decode(std::span<const std::uint8_t> encoded) {
    if (encoded.size() > std::size_t(std::numeric_limits<qsizetype>::max())) return nullptr;
    // The wrapped bytes, the buffer and the reader depend on one another in this order, so they
    // must be declared in it and are destroyed in reverse.
    QByteArray bytes = view(encoded);
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    QImage image = reader.read();
    if (image.isNull()) return nullptr;
    return std::make_unique<QtImage>(std::move(image));
}

std::unique_ptr<ImageCodec::Image> QtImageCodec::scaled(const Image& image, Size size) {
    // Checked before the casts to int below, so that no size is cut down to a wrong one.
    if (size.width <= 0 || size.height <= 0 || size.width > std::numeric_limits<int>::max() ||
        size.height > std::numeric_limits<int>::max()) {
        return nullptr;
    }
    // Drawn with premultiplied alpha, as compositing does, so transparent edges do not darken.
    QImage result = pixelsOf(image)
                        .convertToFormat(QImage::Format_ARGB32_Premultiplied)
                        .scaled(int(size.width), int(size.height), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    // The aspect ratio is ignored: 400 by 300 scaled to 100 by 100 comes out squashed, so callers
    // must pass a size in proportion.
    if (result.isNull()) return nullptr;
    return std::make_unique<QtImage>(std::move(result));
}

std::optional<ombrel::Bytes> QtImageCodec::encodePNG(const Image& image) { return encode(pixelsOf(image), "png", -1); }

std::optional<ombrel::Bytes> QtImageCodec::encodeJPEG(const Image& image, int quality) {
    return encode(pixelsOf(image), "jpeg", quality);
}

std::optional<ombrel::Bytes> QtImageCodec::encodeTIFF(const Image& image) {
    return encode(pixelsOf(image), "tiff", -1);
}

} // namespace velvane
