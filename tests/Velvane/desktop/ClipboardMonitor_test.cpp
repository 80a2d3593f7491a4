/*
 * Drives the clipboard monitor with a simulated clock, a fake clipboard and a fake image codec,
 * and collects in `sent` what it hands to its change handler. The monitor polls, so a test copies
 * something, advances the clock and then looks at `sent`; most go through sentFor(), which does
 * this for one copy. The other direction, write(), puts a phone's content on the clipboard, and
 * the tests check that the next looks do not send it back. Counters in the fakes show what was
 * read, written or decoded on the way.
 */
#include "Velvane/desktop/ClipboardMonitor.hpp"

#include "support/FakeClipboard.hpp"
#include "support/FakeImageCodec.hpp"
#include "support/SimulatedClock.hpp"

#include <gtest/gtest.h>

using namespace velvane;
using namespace velvane::testing;
using namespace std::chrono_literals;
using ombrel::Bytes;
using ombrel::ClipboardContent;
using Format = FakeImageCodec::Format;
using Size = ImageCodec::Size;

namespace {

// Both limits come from the content type itself, so the cases at the limit and one byte past it
// follow when a limit changes.
constexpr std::size_t maxImage = ClipboardContent::maxImageBytes;
constexpr std::size_t maxText = ClipboardContent::maxTextBytes;

class ClipboardMonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The default handler only collects. A test that needs more replaces it with a second call
        // to setOnChange.
        monitor.setOnChange([this](const ClipboardContent& content) { sent.push_back(content); });
    }

    // Lets the monitor look, twice over.
    void settle() { clock.advance(1s); }

    // The one content the monitor sent for a copy of `items` made while it watches.
    std::vector<ClipboardContent> sentFor(std::vector<Clipboard::Item> items) {
        // The order matters: whatever is on the clipboard when watching starts counts as seen, so
        // the copy has to come after start(). On a monitor that already runs, start() changes
        // nothing.
        sent.clear();
        monitor.start();
        clipboard.copy(std::move(items));
        settle();
        return sent;
    }

    ombrel::SimulatedClock clock;
    FakeClipboard clipboard;
    FakeImageCodec codec;
    // Built from the clock, the clipboard and the codec, so it has to be declared after them.
    ClipboardMonitor monitor{clock.makeQueue("main"), clipboard, codec};
    std::vector<ClipboardContent> sent;
};

ClipboardContent text(std::string s) { return ClipboardContent::Text{std::move(s)}; }

Clipboard::Item textItem(const std::string& s) { return {FakeClipboard::textType, ombrel::toBytes(s)}; }

// The declared size and the byte length are independent, so a test can claim an enormous picture
// in a small buffer, or a small one in a buffer past the limit.
Clipboard::Item pngItem(Size size, std::size_t length) {
    return {"image/png", FakeImageCodec::encoded(Format::png, size, length)};
}

// The format and size of the image the monitor sent, with its type identifier.
struct SentImage {
    std::string uti;
    Format format;
    Size size;
    std::size_t length;
};

// Gives nothing unless exactly one content was sent, it is an image and its data can be read, so a
// single ASSERT_TRUE on the result covers all three.
std::optional<SentImage> imageOf(const std::vector<ClipboardContent>& sent) {
    if (sent.size() != 1) return std::nullopt;
    const auto* image = std::get_if<ClipboardContent::Image>(&sent[0]);
    if (!image) return std::nullopt;
    auto decoded = FakeImageCodec::read(image->data);
    if (!decoded) return std::nullopt;
    return SentImage{image->uti, decoded->first, decoded->second, image->data.size()};
}

} // namespace

TEST_F(ClipboardMonitorTest, SendsCopiesMadeWhileWatchingOnlyAndEachOnce) {
    clipboard.copyText("before the start");
    settle();
    monitor.start();
    settle();
    EXPECT_TRUE(sent.empty()) << "what was on the clipboard at the start is not sent";

    clipboard.copyText("first");
    // The settle() above advanced a whole second, two polling periods, so the next look is due
    // exactly 500 ms from here: nothing at 499, the copy at 500.
    clock.advance(499ms);
    EXPECT_TRUE(sent.empty()) << "the clipboard is looked at every half second";
    clock.advance(1ms);
    EXPECT_EQ(sent, std::vector{text("first")});
    settle();
    EXPECT_EQ(sent.size(), 1u) << "a change is sent once";

    // Two copies between looks: only the latest is read.
    clipboard.copyText("second");
    clipboard.copyText("third");
    settle();
    EXPECT_EQ(sent, (std::vector{text("first"), text("third")}));

    monitor.stop();
    EXPECT_FALSE(monitor.isRunning());
    // Still on the clipboard at the restart, where it counts as already seen, just like the text
    // from before the first start.
    clipboard.copyText("while not watching");
    settle();
    monitor.start();
    monitor.start(); // a second start changes nothing
    settle();
    EXPECT_EQ(sent.size(), 2u) << "a copy made while not watching is never sent";

    clipboard.copyText("after the restart");
    settle();
    EXPECT_EQ(sent.back(), text("after the restart"));
    EXPECT_EQ(sent.size(), 3u);
}

TEST_F(ClipboardMonitorTest, StoppingFromTheHandlerEndsThePolling) {
    // Stops the monitor from inside its own polling step. The step must not arm the next look once
    // the handler returns, or "two" would be sent and a timer would stay pending.
    monitor.setOnChange([this](const ClipboardContent& content) {
        sent.push_back(content);
        monitor.stop();
    });
    monitor.start();
    clipboard.copyText("one");
    settle();
    clipboard.copyText("two");
    settle();
    EXPECT_EQ(sent, std::vector{text("one")});
    EXPECT_EQ(clock.pendingCount(), 0u) << "no timer is left behind";
}

TEST_F(ClipboardMonitorTest, CopiesMarkedAsSecretStayOnTheMachine) {
    for (std::string_view marker : ClipboardMonitor::ignoredMarkerTypes) {
        SCOPED_TRACE(std::string(marker));
        // The marker lies beside ordinary plain text, which would be sent without it.
        EXPECT_TRUE(sentFor({textItem("hunter2"), {std::string(marker), Bytes{'s'}}}).empty());
        settle();
        EXPECT_TRUE(sent.empty()) << "nor later";
        monitor.stop();
    }
    // The listed types alone decide, before any data is fetched.
    EXPECT_EQ(clipboard.dataReads, 0) << "a secret is not even read";
    // The same monitor sends the next unmarked copy, so the silence above came from the marker and
    // does not outlast it.
    EXPECT_EQ(sentFor({textItem("ordinary")}), std::vector{text("ordinary")});
}

TEST_F(ClipboardMonitorTest, ChoosesBetweenTextAndImageByWhatTheCopyCarries) {
    const auto png = pngItem({4, 4}, 100);
    const Clipboard::Item tiff{"image/tiff", FakeImageCodec::encoded(Format::tiff, {30, 20})};
    // Offers the PNG type but holds no bytes, so there is an image type and no image.
    const Clipboard::Item unreadablePng{"image/png", {}};
    const Clipboard::Item html{"text/html", ombrel::toBytes("<b>doc</b>")};
    const std::string atLimit(maxText, 'x');
    const std::string overLimit(maxText + 1, 'x');

    struct Case {
        const char* name;
        std::vector<Clipboard::Item> items;
        // Expected: text, or the image's type identifier and size; neither for nothing.
        std::optional<std::string> text;
        std::optional<Size> pngSize;
    };
    // Rich text, HTML or RTF, together with plain text selects the text. Otherwise the picture
    // goes first and text is the fallback. The choice comes before the length check: HTML with
    // overlong text and a picture sends nothing, while the same without HTML sends the picture.
    const Case cases[] = {
        {"rich text with a picture gives the text", {html, textItem("doc"), png}, "doc", {}},
        {"rtf counts as rich text", {{"text/rtf", Bytes{'{'}}, textItem("doc"), png}, "doc", {}},
        {"a picture without rich text gives the picture", {textItem("caption"), png}, {}, Size{4, 4}},
        {"TIFF alone is sent as PNG", {tiff}, {}, Size{30, 20}},
        {"an unreadable picture falls back to the text", {unreadablePng, textItem("caption")}, "caption", {}},
        {"rich text with no plain text gives the picture", {html, png}, {}, Size{4, 4}},
        {"text of exactly the limit is sent", {textItem(atLimit)}, atLimit, {}},
        {"text over the limit gives nothing, not the picture", {html, textItem(overLimit), png}, {}, {}},
        {"a picture without rich text wins over text of any length", {textItem(overLimit), png}, {}, Size{4, 4}},
        {"empty text gives nothing", {textItem("")}, {}, {}},
        {"other types give nothing", {{"application/x-thing", Bytes{1}}}, {}, {}},
        {"an empty clipboard gives nothing", {}, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto result = sentFor(c.items);
        // Stopped before the checks, so the next case starts watching afresh and this case's
        // content counts as seen.
        monitor.stop();
        if (c.text) {
            EXPECT_EQ(result, std::vector{text(*c.text)});
        } else if (c.pngSize) {
            auto image = imageOf(result);
            ASSERT_TRUE(image);
            EXPECT_EQ(image->uti, "public.png");
            EXPECT_EQ(image->format, Format::png);
            // Compares the declared size too, so the TIFF of 30 x 20 must keep its dimensions when
            // it becomes a PNG.
            EXPECT_EQ(image->size, *c.pngSize);
        } else {
            EXPECT_TRUE(result.empty());
        }
    }
}

TEST_F(ClipboardMonitorTest, ShrinksLargePicturesToTheFirstJPEGThatFits) {
    struct Case {
        const char* name;
        Size size;
        std::size_t pngLength;
        std::size_t jpegBytesPerPixel; // 0: JPEG never fits
        std::optional<Size> jpegSize;  // none: nothing is sent
        std::vector<Size> attempts;
    };
    // Each step halves both sides and so quarters the pixels: 24,000,000, then 6,000,000,
    // 1,500,000 and 375,000.
    const Size full{6000, 4000}, half{3000, 2000}, quarter{1500, 1000}, eighth{750, 500};
    // With 4 bytes per pixel, half size takes 24,000,000 bytes and is too long, while quarter size
    // takes 6,000,000 and fits. With 16, the same two lengths fall on quarter and eighth. A width
    // of 1 would halve to 0, so that picture gets a single try.
    const Case cases[] = {
        {"full size fits", {2000, 2000}, maxImage + 1, 1, Size{2000, 2000}, {{2000, 2000}}},
        {"half size fits", full, maxImage + 1, 1, half, {full, half}},
        {"quarter size fits", full, maxImage + 1, 4, quarter, {full, half, quarter}},
        {"eighth size fits", full, maxImage + 1, 16, eighth, {full, half, quarter, eighth}},
        {"nothing fits after four tries", full, maxImage + 1, 0, {}, {full, half, quarter, eighth}},
        {"a side of one pixel cannot be halved", {1, 9'000'000}, maxImage + 1, 0, {}, {{1, 9'000'000}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        codec.jpegAttempts.clear();
        // Any length over the limit is as good as another: keep the buffers small.
        codec.jpegLength = [perPixel = c.jpegBytesPerPixel](Size s) {
            return perPixel ? std::min(std::size_t(s.pixels()) * perPixel, maxImage + 1) : maxImage + 1;
        };
        const auto result = sentFor({pngItem(c.size, c.pngLength)});
        monitor.stop();
        if (c.jpegSize) {
            auto image = imageOf(result);
            ASSERT_TRUE(image);
            EXPECT_EQ(image->uti, "public.jpeg");
            EXPECT_EQ(image->size, *c.jpegSize);
        } else {
            EXPECT_TRUE(result.empty());
        }
        // Compares the whole sequence: largest first, and no further try after the one that fits.
        EXPECT_EQ(codec.jpegAttempts, c.attempts);
    }
    // The list is not cleared between cases, so this covers every try above. Only the dimensions
    // shrink; the quality stays the same.
    for (int quality : codec.jpegQualities) EXPECT_EQ(quality, 80);
}

TEST_F(ClipboardMonitorTest, PassesPNGUpToTheLimitUntouchedAndNeverDecodesOversizedPictures) {
    auto image = imageOf(sentFor({pngItem({100'000, 100'000}, maxImage)}));
    ASSERT_TRUE(image) << "a PNG of exactly the limit goes as it is, whatever size it declares";
    EXPECT_EQ(image->uti, "public.png");
    EXPECT_EQ(image->length, maxImage);
    monitor.stop();

    // Past the limit it would have to be decoded: over the pixel cap it is not.
    const std::int64_t side = 1 << 13; // 2^26 pixels
    // 8192 x 8192 is 67,108,864 pixels. The 24,000,000 of the shrinking test are still decoded, so
    // the cap lies between the two.
    EXPECT_TRUE(sentFor({pngItem({side, side}, maxImage + 1)}).empty());
    monitor.stop();
    // A TIFF is not sent as it is, so without decoding there is nothing to send, however short its
    // data.
    EXPECT_TRUE(sentFor({{"image/tiff", FakeImageCodec::encoded(Format::tiff, {side, side})}}).empty());
    monitor.stop();
    // The same number of pixels in a single row: the product counts, not the length of a side.
    EXPECT_TRUE(sentFor({pngItem({std::int64_t(1) << 26, 1}, maxImage + 1)}).empty());
    EXPECT_EQ(codec.decodes, 0);

    // A TIFF whose PNG is too large goes as JPEG.
    monitor.stop();
    // Makes each PNG encoding one byte too long, which leaves JPEG as the only way.
    codec.pngLength = [](Size) { return maxImage + 1; };
    image = imageOf(sentFor({{"image/tiff", FakeImageCodec::encoded(Format::tiff, {3000, 2000})}}));
    ASSERT_TRUE(image);
    EXPECT_EQ(image->uti, "public.jpeg");
    EXPECT_EQ(image->size, (Size{3000, 2000}));
    EXPECT_EQ(codec.decodes, 1) << "the decoded TIFF is reused for the JPEG";
}

TEST_F(ClipboardMonitorTest, WritesAPhonesContentWithoutSendingItBack) {
    monitor.start();
    monitor.write(text("from the phone"));
    // Gives the monitor time to look at a clipboard that its own write has changed.
    settle();
    EXPECT_EQ(clipboard.text(), "from the phone");
    EXPECT_TRUE(sent.empty());

    const auto png = FakeImageCodec::encoded(Format::png, {40, 30}, 500);
    monitor.write(ClipboardContent::Image{png, "public.png"});
    const auto jpeg = FakeImageCodec::encoded(Format::jpeg, {40, 30}, 500);
    monitor.write(ClipboardContent::Image{jpeg, "public.jpeg"});
    settle();
    EXPECT_TRUE(sent.empty());
    // Two items, not four: the JPEG replaced the PNG written just before it. The picture's own
    // type comes first and the TIFF second.
    ASSERT_EQ(clipboard.items.size(), 2u) << "the picture in its own type and as TIFF";
    EXPECT_EQ(clipboard.items[0], (Clipboard::Item{"image/jpeg", jpeg}));
    EXPECT_EQ(clipboard.items[1].first, "image/tiff");
    EXPECT_EQ(FakeImageCodec::read(clipboard.items[1].second)->second, (Size{40, 30}));

    // Written while not watching, then watching again: still not sent.
    monitor.stop();
    monitor.write(text("while not watching"));
    monitor.start();
    settle();
    EXPECT_TRUE(sent.empty());

    // Only the monitor's own writes are held back; the first local copy after them has to get
    // through.
    clipboard.copyText("a local copy after the writes");
    settle();
    EXPECT_EQ(sent, std::vector{text("a local copy after the writes")});
}

TEST_F(ClipboardMonitorTest, RefusesAPhonesContentOutsideTheLimits) {
    // Text and image are each one byte over their limit. The other two hold small, readable PNG
    // data and fail on the type identifier alone, which is compared with case.
    const ClipboardContent refused[] = {
        text(std::string(maxText + 1, 'x')),
        ClipboardContent::Image{Bytes(maxImage + 1, 1), "public.png"},
        ClipboardContent::Image{FakeImageCodec::encoded(Format::png, {4, 4}), "public.tiff"},
        ClipboardContent::Image{FakeImageCodec::encoded(Format::png, {4, 4}), "PUBLIC.PNG"},
    };
    for (const auto& content : refused) monitor.write(content);
    // A refused content does not touch the clipboard, so what the user had there remains.
    EXPECT_EQ(clipboard.writes, 0);

    // Within the limits but declaring more pixels than may be decoded: written as it came, no TIFF.
    const auto huge = FakeImageCodec::encoded(Format::png, {1 << 20, 1 << 20}, 64);
    monitor.write(ClipboardContent::Image{huge, "public.png"});
    // The picture declares 2^40 pixels in 64 bytes. Making the TIFF would need a decode, so only
    // the original item is written.
    EXPECT_EQ(clipboard.items, (std::vector<Clipboard::Item>{{"image/png", huge}}));
    EXPECT_EQ(codec.decodes, 0);
}
