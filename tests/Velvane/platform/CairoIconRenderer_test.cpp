/*
 * Checks the icon renderer by drawing small files written to a temporary folder and looking only
 * at the PNG that comes back. The pixels are not compared: the size is read from the PNG header,
 * and the byte count is held against the limit an entry's icon may have. One test feeds the
 * renderer's own PNG output back in as input, so it covers both formats. Refusal shows as an empty
 * result, which is why a result is asserted before it is dereferenced.
 */
#include "Velvane/platform/linux/CairoIconRenderer.hpp"

#include "Ombrel/protocol/AppInfo.hpp"

#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

namespace velvane {
namespace {

using ombrel::testing::writeFile;

// Width and height from a PNG's header, or none when it is no PNG.
std::optional<std::pair<std::uint32_t, std::uint32_t>> pngSize(const ombrel::Bytes& png) {
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    // 24 bytes are the least that hold both numbers: the signature takes 8, the first chunk's
    // length and type 8 more, then come width at 16 and height at 20, four bytes each.
    if (png.size() < 24 || !std::equal(signature, signature + 8, png.begin())) return std::nullopt;
    // PNG stores numbers with the highest byte first, so the bytes 00 00 00 80 give 128.
    const auto be = [&](std::size_t at) {
        return (std::uint32_t(png[at]) << 24) | (std::uint32_t(png[at + 1]) << 16) | (std::uint32_t(png[at + 2]) << 8) |
               png[at + 3];
    };
    return std::make_pair(be(16), be(20));
}

std::string bytesText(const ombrel::Bytes& b) { return std::string(b.begin(), b.end()); }

TEST(CairoIconRendererTest, DrawsSVGAndPNGIntoSquaresOfTheAskedSize) {
    ombrel::testing::TemporaryFolder folder;
    // Not square: drawn centred in the square.
    writeFile(folder / "tall.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 20">)"
                                   R"(<circle cx="5" cy="10" r="5" fill="#c00"/></svg>)");
    CairoIconRenderer renderer;
    const auto fromSVG = renderer.renderPNG(folder / "tall.svg", 128);
    ASSERT_TRUE(fromSVG);
    EXPECT_EQ(pngSize(*fromSVG), std::make_pair(128u, 128u));

    // The PNG just made, read back and drawn smaller; the file name does not decide the format.
    writeFile(folder / "icon.svg", bytesText(*fromSVG));
    const auto fromPNG = renderer.renderPNG(folder / "icon.svg", 64);
    ASSERT_TRUE(fromPNG);
    EXPECT_EQ(pngSize(*fromPNG), std::make_pair(64u, 64u));
}

TEST(CairoIconRendererTest, RefusesWhatCannotBeAnIcon) {
    ombrel::testing::TemporaryFolder folder;
    writeFile(folder / "empty.png", "");
    writeFile(folder / "garbage.png", "\x89PNG\r\n\x1a\nthis is not the rest of a PNG file at all");
    writeFile(folder / "text.svg", "<svg");
    // A header announcing a huge image: refused before anything is decoded.
    std::string huge("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\x01\x86\xa0\0\x01\x86\xa0\x08\x06\0\0\0", 29);
    // The explicit length of 29 keeps the zero bytes, at the first of which a plain C string would
    // end. Width and height are each 00 01 86 a0, which is 100000 pixels.
    writeFile(folder / "huge.png", huge);
    writeFile(folder / "oversized.svg", std::string(CairoIconRenderer::maxFileBytes + 1, ' '));
    writeFile(folder / "fine.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 1 1"/>)");

    CairoIconRenderer renderer;
    for (const char* name : {"empty.png", "garbage.png", "text.svg", "huge.png", "oversized.svg", "absent.png"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(renderer.renderPNG(folder / name, 128));
    }
    // The same file draws at 16 below, so it is the size of 0 that is refused here and not the
    // content.
    EXPECT_FALSE(renderer.renderPNG(folder / "fine.svg", 0));
    EXPECT_TRUE(renderer.renderPNG(folder / "fine.svg", 16));
}

TEST(CairoIconRendererTest, ADetailedIconCanOutgrowTheListLimitOnlyAtTheLargerSize) {
    // Noise compresses badly: at 128 pixels it passes the limit an entry may carry, at 64 not.
    ombrel::testing::TemporaryFolder folder;
    // The fixed seed gives the same colours on each run, so the sizes compared at the end do not
    // vary from run to run by chance.
    std::mt19937 random(7);
    std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 128 128">)";
    char colour[16];
    for (int y = 0; y < 128; ++y) {
        for (int x = 0; x < 128; ++x) {
            // The mask leaves 24 bits, so the text is a hash and six digits, 7 characters and the
            // terminator, and fits the 16 byte buffer.
            std::snprintf(colour, sizeof colour, "#%06x", static_cast<unsigned>(random() & 0xffffff));
            svg += "<rect x=\"" + std::to_string(x) + "\" y=\"" + std::to_string(y) +
                   "\" width=\"1\" height=\"1\" fill=\"" + colour + "\"/>";
        }
    }
    svg += "</svg>";
    writeFile(folder / "noise.svg", svg);
    CairoIconRenderer renderer;
    const auto big = renderer.renderPNG(folder / "noise.svg", 128);
    // At 64 pixels each output pixel covers a block of 2 by 2 rectangles, so there is a quarter of
    // the pixels to compress.
    const auto small = renderer.renderPNG(folder / "noise.svg", 64);
    ASSERT_TRUE(big && small);
    EXPECT_GT(big->size(), ombrel::AppInfo::maxIconBytes);
    EXPECT_LE(small->size(), ombrel::AppInfo::maxIconBytes);
}

} // namespace
} // namespace velvane
