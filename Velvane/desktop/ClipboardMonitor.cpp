#include "Velvane/desktop/ClipboardMonitor.hpp"

#include <algorithm>

namespace velvane {
namespace {

using ombrel::ClipboardContent;

// The MIME type without parameters ("text/html;charset=utf-8" is "text/html").
std::string_view essence(std::string_view type) { return type.substr(0, type.find(';')); }

bool offers(const std::vector<std::string>& types, std::string_view wanted) {
    return std::any_of(types.begin(), types.end(), [&](const std::string& t) { return essence(t) == wanted; });
}

template <std::size_t N>
bool offersAny(const std::vector<std::string>& types, const std::array<std::string_view, N>& wanted) {
    return std::any_of(wanted.begin(), wanted.end(), [&](std::string_view w) { return offers(types, w); });
}

} // namespace

ClipboardMonitor::ClipboardMonitor(ombrel::QueuePtr mainQueue, Clipboard& clipboard, ImageCodec& codec)
    : mainQueue_(std::move(mainQueue)), clipboard_(clipboard), codec_(codec) {
    clipboard_.setOnChanged([this] {
        if (isRunning()) ++changeCount_;
    });
}

ClipboardMonitor::~ClipboardMonitor() {
    clipboard_.setOnChanged(nullptr);
    timer_.cancel();
}

void ClipboardMonitor::setOnChange(std::function<void(const ClipboardContent&)> onChange) {
    onChange_ = std::move(onChange);
}

void ClipboardMonitor::start() {
    if (isRunning()) return;
    // What is on the clipboard already is not sent.
    lastChangeCount_ = changeCount_;
    schedulePoll();
}

void ClipboardMonitor::stop() {
    timer_.cancel();
    timer_ = ombrel::Timer();
    ++generation_;
}

void ClipboardMonitor::schedulePoll() {
    // The timer holds `this`: stop() and the destructor cancel it, and a cancelled timer never runs.
    const auto generation = ++generation_;
    timer_ = mainQueue_->postAfter(pollInterval, [this, generation] {
        poll();
        // onChange may have stopped (and even restarted) watching: only an untouched chain goes on.
        if (generation == generation_) schedulePoll();
    });
}

void ClipboardMonitor::poll() {
    if (changeCount_ == lastChangeCount_) return;
    // A change is looked at once, whatever comes of it: a skipped copy is not retried.
    lastChangeCount_ = changeCount_;
    const auto types = clipboard_.types();
    if (types.empty()) return;
    for (const auto& type : types) {
        if (std::find(ignoredMarkerTypes.begin(), ignoredMarkerTypes.end(), type) != ignoredMarkerTypes.end()) return;
    }
    auto content = readContent(types);
    if (content && onChange_) onChange_(*content);
}

std::optional<ClipboardContent> ClipboardMonitor::readContent(const std::vector<std::string>& types) {
    const bool richText = offersAny(types, richTextTypes);
    const bool imageOffered = offers(types, pngMimeType) || offers(types, tiffMimeType);
    bool imageTried = false;
    if (imageOffered && !richText) {
        if (auto image = readImage(types)) return image;
        imageTried = true;
    }
    if (auto text = clipboard_.text(); text && !text->empty()) {
        // A text over the limit gives nothing, not the picture that may come with it.
        ClipboardContent content = ClipboardContent::Text{std::move(*text)};
        if (content.isWithinLimits()) return content;
        return std::nullopt;
    }
    if (imageOffered && !imageTried) return readImage(types);
    return std::nullopt;
}

std::optional<ClipboardContent> ClipboardMonitor::readImage(const std::vector<std::string>& types) {
    if (offers(types, pngMimeType)) {
        if (auto png = clipboard_.data(std::string(pngMimeType)); png && !png->empty()) {
            return normalize(std::move(*png), nullptr);
        }
    }
    // No PNG to pass on: decode the TIFF and make a PNG of it.
    if (!offers(types, tiffMimeType)) return std::nullopt;
    auto tiff = clipboard_.data(std::string(tiffMimeType));
    if (!tiff) return std::nullopt;
    auto image = decodeWithinCap(*tiff);
    if (!image) return std::nullopt;
    auto png = codec_.encodePNG(*image);
    if (!png) return std::nullopt;
    return normalize(std::move(*png), std::move(image));
}

std::optional<ClipboardContent> ClipboardMonitor::normalize(ombrel::Bytes png,
                                                            std::unique_ptr<ImageCodec::Image> decoded) {
    if (png.size() <= ClipboardContent::maxImageBytes) {
        return ClipboardContent::Image{std::move(png), std::string(ClipboardContent::pngType)};
    }
    // Too large as PNG: JPEG at the first of four ever halved sizes that fits.
    auto image = decoded ? std::move(decoded) : decodeWithinCap(png);
    for (int attempt = 1; image; ++attempt) {
        if (auto jpeg = codec_.encodeJPEG(*image, jpegQuality); jpeg && jpeg->size() <= ClipboardContent::maxImageBytes) {
            return ClipboardContent::Image{std::move(*jpeg), std::string(ClipboardContent::jpegType)};
        }
        const auto size = image->size();
        if (attempt == jpegAttempts || size.width < 2 || size.height < 2) return std::nullopt;
        image = codec_.scaled(*image, {size.width / 2, size.height / 2});
    }
    return std::nullopt;
}

std::unique_ptr<ImageCodec::Image> ClipboardMonitor::decodeWithinCap(std::span<const std::uint8_t> encoded) {
    // Bytes from other applications and phones: a few kilobytes can declare a picture that would
    // take gigabytes to decode, so the declared size is checked before any pixel is made.
    const auto size = codec_.peekSize(encoded);
    if (!size || size->width <= 0 || size->height <= 0 || size->width > maxDecodedPixels ||
        size->height > maxDecodedPixels || size->pixels() > maxDecodedPixels) {
        return nullptr;
    }
    return codec_.decode(encoded);
}

void ClipboardMonitor::write(const ClipboardContent& content) {
    if (!content.isWithinLimits()) return;
    if (const auto* text = std::get_if<ClipboardContent::Text>(&content)) {
        clipboard_.writeText(text->text);
    } else if (const auto* image = std::get_if<ClipboardContent::Image>(&content)) {
        // Under its own type, and as TIFF for applications that take only that.
        std::vector<Clipboard::Item> items;
        items.emplace_back(std::string(image->uti == ClipboardContent::pngType ? pngMimeType : jpegMimeType),
                           image->data);
        if (auto decoded = decodeWithinCap(image->data)) {
            if (auto tiff = codec_.encodeTIFF(*decoded)) items.emplace_back(std::string(tiffMimeType), std::move(*tiff));
        }
        clipboard_.writeItems(items);
    }
    // The write's own change signal has been counted by now: it is not sent back.
    lastChangeCount_ = changeCount_;
}

} // namespace velvane
