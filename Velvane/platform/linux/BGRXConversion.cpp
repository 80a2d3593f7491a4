#include "Velvane/platform/linux/BGRXConversion.hpp"

// Compiled for the vector units the processor has (chosen once at load time): the loops below are
// written for the compiler to vectorise, and most of the conversion's time is the memory it reads.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__)
#define VELVANE_VECTOR_CLONES __attribute__((target_clones("arch=x86-64-v4", "arch=x86-64-v3", "default")))
#else
#define VELVANE_VECTOR_CLONES
#endif

namespace velvane {

namespace {

// BT.709 in 16-bit fixed point, scaled to the limited range (219 steps of luma, 224 of chroma).
// Each chroma row sums to zero so that greys have no colour.
constexpr std::int32_t yR = 11966, yG = 40254, yB = 4064;
constexpr std::int32_t cbR = -6596, cbG = -22188, cbB = 28784;
constexpr std::int32_t crR = 28784, crG = -26145, crB = -2639;

// Both planes are worked out in 16-bit lanes, twice as many a vector as 32-bit ones: each term is
// the high half of a product, with the values shifted up so that it keeps 7 or 8 bits below the
// step and the three together lose less than a tenth of one.
VELVANE_VECTOR_CLONES
void convertLuma(const std::uint32_t* __restrict pixels, int width, std::uint8_t* __restrict luma) {
    for (int x = 0; x < width; ++x) {
        const std::uint32_t p = pixels[x];
        const std::uint16_t b = static_cast<std::uint16_t>((p & 0xff) << 8);
        const std::uint16_t g = static_cast<std::uint16_t>(((p >> 8) & 0xff) << 8);
        const std::uint16_t r = static_cast<std::uint16_t>(((p >> 16) & 0xff) << 8);
        const auto high = [](std::uint16_t v, std::int32_t c) {
            return static_cast<std::uint16_t>((static_cast<std::uint32_t>(v) * static_cast<std::uint16_t>(c)) >> 16);
        };
        const std::uint16_t sum = static_cast<std::uint16_t>(high(r, yR) + high(g, yG) + high(b, yB) + (16 << 8) + (1 << 7));
        luma[x] = static_cast<std::uint8_t>(sum >> 8);
    }
}

VELVANE_VECTOR_CLONES
void convertChroma(const std::uint32_t* __restrict top, const std::uint32_t* __restrict bottom, int width,
                   std::uint8_t* __restrict cb, std::uint8_t* __restrict cr) {
    for (int x = 0; x < width / 2; ++x) {
        const std::uint32_t p0 = top[2 * x], p1 = top[2 * x + 1], p2 = bottom[2 * x], p3 = bottom[2 * x + 1];
        // Sums of four, scaled so that the high half of a product keeps 7 bits below the step.
        const auto sum = [&](int shift) {
            return static_cast<std::int16_t>((((p0 >> shift) & 0xff) + ((p1 >> shift) & 0xff) + ((p2 >> shift) & 0xff) +
                                              ((p3 >> shift) & 0xff)) << 5);
        };
        const std::int16_t b = sum(0), g = sum(8), r = sum(16);
        const auto high = [](std::int16_t v, std::int32_t c) {
            return static_cast<std::int16_t>((static_cast<std::int32_t>(v) * static_cast<std::int16_t>(c)) >> 16);
        };
        cb[x] = static_cast<std::uint8_t>(static_cast<std::int16_t>(high(r, cbR) + high(g, cbG) + high(b, cbB) + (128 << 7) + (1 << 6)) >> 7);
        cr[x] = static_cast<std::uint8_t>(static_cast<std::int16_t>(high(r, crR) + high(g, crG) + high(b, crB) + (128 << 7) + (1 << 6)) >> 7);
    }
}

void convertRowPair(const std::uint32_t* top, const std::uint32_t* bottom, int width, std::uint8_t* yTop,
                    std::uint8_t* yBottom, std::uint8_t* cb, std::uint8_t* cr) {
    convertLuma(top, width, yTop);
    convertLuma(bottom, width, yBottom);
    convertChroma(top, bottom, width, cb, cr);
}

} // namespace

void BGRXConversion::toI420(const std::uint8_t* bgrx, std::ptrdiff_t stride, VideoImage& image) {
    for (int y = 0; y + 1 < image.height; y += 2) {
        const auto* top = reinterpret_cast<const std::uint32_t*>(bgrx + y * stride);
        const auto* bottom = reinterpret_cast<const std::uint32_t*>(bgrx + (y + 1) * stride);
        convertRowPair(top, bottom, image.width, image.planes[0] + static_cast<std::ptrdiff_t>(y) * image.strides[0],
                       image.planes[0] + static_cast<std::ptrdiff_t>(y + 1) * image.strides[0],
                       image.planes[1] + static_cast<std::ptrdiff_t>(y / 2) * image.strides[1],
                       image.planes[2] + static_cast<std::ptrdiff_t>(y / 2) * image.strides[2]);
    }
}

} // namespace velvane
