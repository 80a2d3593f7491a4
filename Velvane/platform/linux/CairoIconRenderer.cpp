/*
 * Turns an icon file into a square PNG of the size asked for. The file is read into memory under a
 * size cap, its first eight bytes choose between the PNG and the SVG path, and the chosen path
 * draws onto a transparent canvas that is encoded back to PNG in memory. A failed read, decode,
 * draw or encode gives an empty result without a reason.
 */
#include "Velvane/platform/linux/CairoIconRenderer.hpp"

#include "Ombrel/coding/ByteOrder.hpp"

#include <cairo.h>
#include <librsvg/rsvg.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <memory>

namespace velvane {
namespace {

using Surface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using Context = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

constexpr unsigned char kPNGSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Asks for one byte more than the limit, so that an oversized file gives itself away: with a limit
// of 8, a longer file yields 9 bytes and is refused, while exactly 8 pass. An empty file is
// refused too.
std::optional<std::string> readBounded(const std::filesystem::path& file, std::size_t limit) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string data(limit + 1, '\0');
    in.read(data.data(), static_cast<std::streamsize>(data.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got > limit || got == 0) return std::nullopt;
    data.resize(got);
    return data;
}

// A read that yields no value becomes 0, which drawPNG refuses as a width or height.
std::uint32_t bigEndian32(const std::string& data, std::size_t at) {
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
    return ombrel::readUInt32BigEndian(bytes, at).value_or(0);
}

struct Reader {
    const std::string& data;
    std::size_t offset = 0;
};

// Cairo needs exactly `length` bytes or an error, so a PNG cut short fails here. The offset never
// passes the data's end, which keeps the subtraction from wrapping.
cairo_status_t readChunk(void* closure, unsigned char* out, unsigned int length) {
    auto* reader = static_cast<Reader*>(closure);
    if (reader->data.size() - reader->offset < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(out, reader->data.data() + reader->offset, length);
    reader->offset += length;
    return CAIRO_STATUS_SUCCESS;
}

cairo_status_t appendChunk(void* closure, const unsigned char* data, unsigned int length) {
    auto* out = static_cast<ombrel::Bytes*>(closure);
    out->insert(out->end(), data, data + length);
    return CAIRO_STATUS_SUCCESS;
}

bool drawPNG(cairo_t* cr, const std::string& data, int size) {
    // The header's size first: a huge image must not be decoded to find out.
    if (data.size() < 24 || std::memcmp(data.data() + 12, "IHDR", 4) != 0) return false;
    // The signature (8 bytes), the chunk length (4) and the name IHDR (4) come first, which puts
    // the width at 16 and the height at 20, and makes 24 bytes the least that can be read.
    const auto w = bigEndian32(data, 16);
    const auto h = bigEndian32(data, 20);
    if (w == 0 || h == 0 || w > CairoIconRenderer::maxImageEdge || h > CairoIconRenderer::maxImageEdge) return false;
    Reader reader{data};
    Surface image(cairo_image_surface_create_from_png_stream(readChunk, &reader), cairo_surface_destroy);
    if (cairo_surface_status(image.get()) != CAIRO_STATUS_SUCCESS) return false;
    const double iw = cairo_image_surface_get_width(image.get());
    const double ih = cairo_image_surface_get_height(image.get());
    // The smaller ratio fits the whole picture in the square and keeps its proportions. A 200x100
    // image at size 50 gets min(0.25, 0.5) = 0.25, becomes 50x25 and is moved down by 12.5. The
    // shift comes before the scaling because it is in canvas pixels.
    const double scale = std::min(size / iw, size / ih);
    cairo_translate(cr, (size - iw * scale) / 2, (size - ih * scale) / 2);
    cairo_scale(cr, scale, scale);
    cairo_set_source_surface(cr, image.get(), 0, 0);
    // The filter belongs to the source pattern, so it can be set only after the source is.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    return cairo_status(cr) == CAIRO_STATUS_SUCCESS;
}

bool drawSVG(cairo_t* cr, const std::string& data, int size) {
    // From memory, so the drawing cannot pull in other files beside it.
    GError* error = nullptr;
    RsvgHandle* handle = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(data.data()), data.size(), &error);
    if (!handle) {
        if (error) g_error_free(error);
        return false;
    }
    const RsvgRectangle viewport{0, 0, static_cast<double>(size), static_cast<double>(size)};
    const bool drawn = rsvg_handle_render_document(handle, cr, &viewport, &error);
    if (error) g_error_free(error);
    g_object_unref(handle);
    return drawn && cairo_status(cr) == CAIRO_STATUS_SUCCESS;
}

} // namespace

std::optional<ombrel::Bytes> CairoIconRenderer::renderPNG(const std::filesystem::path& file, int size) {
    if (size <= 0 || size > static_cast<int>(maxImageEdge)) return std::nullopt;
    const auto data = readBounded(file, maxFileBytes);
    if (!data) return std::nullopt;

    Surface canvas(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size), cairo_surface_destroy);
    if (cairo_surface_status(canvas.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    {
        // The context lives in a scope of its own, so it is gone before the canvas is read out.
        Context cr(cairo_create(canvas.get()), cairo_destroy);
        const bool isPNG = data->size() >= sizeof kPNGSignature &&
                           std::memcmp(data->data(), kPNGSignature, sizeof kPNGSignature) == 0;
        if (!(isPNG ? drawPNG(cr.get(), *data, size) : drawSVG(cr.get(), *data, size))) return std::nullopt;
    }
    cairo_surface_flush(canvas.get());
    ombrel::Bytes png;
    if (cairo_surface_write_to_png_stream(canvas.get(), appendChunk, &png) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    return png;
}

} // namespace velvane
