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

VELVANE_VECTOR_CLONES
void convertRowPair(const std::uint32_t* __restrict top, const std::uint32_t* __restrict bottom, int width,
                    std::uint8_t* __restrict yTop, std::uint8_t* __restrict yBottom, std::uint8_t* __restrict cb,
                    std::uint8_t* __restrict cr) {
    for (int x = 0; x < width; ++x) {
        const std::uint32_t p = top[x];
        const std::int32_t b = p & 0xff, g = (p >> 8) & 0xff, r = (p >> 16) & 0xff;
        yTop[x] = static_cast<std::uint8_t>((yR * r + yG * g + yB * b + (16 << 16) + (1 << 15)) >> 16);
    }
    for (int x = 0; x < width; ++x) {
        const std::uint32_t p = bottom[x];
        const std::int32_t b = p & 0xff, g = (p >> 8) & 0xff, r = (p >> 16) & 0xff;
        yBottom[x] = static_cast<std::uint8_t>((yR * r + yG * g + yB * b + (16 << 16) + (1 << 15)) >> 16);
    }
    for (int x = 0; x < width / 2; ++x) {
        const std::uint32_t p0 = top[2 * x], p1 = top[2 * x + 1], p2 = bottom[2 * x], p3 = bottom[2 * x + 1];
        // Sums of four: the mean's division joins the final shift.
        const std::int32_t b = (p0 & 0xff) + (p1 & 0xff) + (p2 & 0xff) + (p3 & 0xff);
        const std::int32_t g = ((p0 >> 8) & 0xff) + ((p1 >> 8) & 0xff) + ((p2 >> 8) & 0xff) + ((p3 >> 8) & 0xff);
        const std::int32_t r = ((p0 >> 16) & 0xff) + ((p1 >> 16) & 0xff) + ((p2 >> 16) & 0xff) + ((p3 >> 16) & 0xff);
        cb[x] = static_cast<std::uint8_t>((cbR * r + cbG * g + cbB * b + (128 << 18) + (1 << 17)) >> 18);
        cr[x] = static_cast<std::uint8_t>((crR * r + crG * g + crB * b + (128 << 18) + (1 << 17)) >> 18);
    }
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
