/*
 * Checks clipboard content against the size limits, and images also against the two accepted
 * types.
 */
#include "Ombrel/protocol/ClipboardContent.hpp"

namespace ombrel {

bool ClipboardContent::isWithinLimits() const {
    // Exactly 1048576 bytes still passes.
    if (const auto* text = std::get_if<Text>(this)) return text->text.size() <= maxTextBytes;
    const auto& image = std::get<Image>(*this);
    if (image.data.size() > maxImageBytes) return false;
    return image.uti == pngType || image.uti == jpegType;
}

} // namespace ombrel
