/*
 * Converts small BGRX images to I420 and compares the three planes with the BT.709 formula worked
 * out in floating point. Solid colours are held to exact values, while random pixels may differ by
 * one step, which leaves room for rounding in integer arithmetic. Luma is checked for every pixel
 * and chroma once for each 2x2 block.
 */
#include "Velvane/platform/linux/BGRXConversion.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

using namespace velvane;

namespace {

struct Expected {
    double y, cb, cr;
};

// BT.709, limited range, in real numbers.
Expected reference(double r, double g, double b) {
    const double luma = 0.2126 * r + 0.7152 * g + 0.0722 * b;
    // The divisors are 2 * (1 - 0.0722) and 2 * (1 - 0.2126), which bring each colour difference
    // to at most half of the full range. Pure blue gives b - luma = 236.6, so cb = 128 + 112 =
    // 240.
    return {16 + 219.0 / 255 * luma, 128 + 224.0 / 255 * (b - luma) / 1.8556, 128 + 224.0 / 255 * (r - luma) / 1.5748};
}

TEST(BGRXConversion, SolidColoursTakeTheirNominalValues) {
    struct Case {
        const char* name;
        std::uint8_t b, g, r;
        int y, cb, cr;
    };
    // The order is blue, green, red, as the bytes lie in memory, so red is written 0, 0, 255.
    const Case cases[] = {
        {"black", 0, 0, 0, 16, 128, 128},       {"white", 255, 255, 255, 235, 128, 128},
        {"grey", 128, 128, 128, 126, 128, 128}, {"red", 0, 0, 255, 63, 102, 240},
        {"green", 0, 255, 0, 173, 42, 26},      {"blue", 255, 0, 0, 32, 240, 118},
    };
    for (const auto& c : cases) {
        // The fourth byte is padding and never counts.
        const std::vector<std::uint8_t> pixels = {c.b, c.g, c.r, 0xff, c.b, c.g, c.r, 0,
                                                  c.b, c.g, c.r, 0x5a, c.b, c.g, c.r, 0x11};
        auto image = VideoImage::allocate(2, 2);
        BGRXConversion::toI420(pixels.data(), 8, image);
        // Rows are found through the plane's stride, which need not equal the width.
        for (int i = 0; i < 4; ++i) EXPECT_EQ(image.planes[0][i % 2 + (i / 2) * image.strides[0]], c.y) << c.name;
        EXPECT_EQ(image.planes[1][0], c.cb) << c.name;
        EXPECT_EQ(image.planes[2][0], c.cr) << c.name;
    }
}

// Random pixels over a padded stride, wide enough for every vector width and an odd tail: luma
// within one step of the exact value, chroma of each 2x2 block's mean as well.
TEST(BGRXConversion, EveryPixelIsWithinOneStepOfTheExactValue) {
    const int width = 2 * 67, height = 6;
    // Twelve spare bytes end each row: 134 * 4 + 12 = 548. They hold random values too, so a
    // converter that takes the stride for the width reads wrong pixels and fails.
    const std::ptrdiff_t stride = width * 4 + 12;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(stride) * height);
    // A fixed seed gives the same pixels on every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (auto& byte : pixels) byte = static_cast<std::uint8_t>(random());
    auto image = VideoImage::allocate(width, height);
    BGRXConversion::toI420(pixels.data(), stride, image);

    auto at = [&](int x, int y) { return &pixels[static_cast<std::size_t>(y * stride + x * 4)]; };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto* p = at(x, y);
            EXPECT_NEAR(image.planes[0][y * image.strides[0] + x], reference(p[2], p[1], p[0]).y, 1.0)
                << x << "," << y;
        }
    }
    for (int y = 0; y < height; y += 2) {
        for (int x = 0; x < width; x += 2) {
            double r = 0, g = 0, b = 0;
            // Width and height are even, so x + 1 and y + 1 stay inside the image. Dividing by 4.0
            // keeps the fractions of the mean.
            for (const auto* p : {at(x, y), at(x + 1, y), at(x, y + 1), at(x + 1, y + 1)}) {
                r += p[2] / 4.0;
                g += p[1] / 4.0;
                b += p[0] / 4.0;
            }
            const auto expected = reference(r, g, b);
            EXPECT_NEAR(image.planes[1][y / 2 * image.strides[1] + x / 2], expected.cb, 1.0) << x << "," << y;
            EXPECT_NEAR(image.planes[2][y / 2 * image.strides[2] + x / 2], expected.cr, 1.0) << x << "," << y;
        }
    }
}

} // namespace
