#pragma once

#include "Ombrel/coding/Json.hpp"

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

namespace ombrel {

namespace clipboard_content_cases {

struct Text {
    static constexpr std::string_view codingCase = "text";
    std::string text;
    bool operator==(const Text&) const = default;
    static constexpr auto codingFields() { return std::make_tuple(field("_0", &Text::text)); }
};

struct Image {
    static constexpr std::string_view codingCase = "image";
    Bytes data;
    std::string uti; // the image format as a uniform type identifier
    bool operator==(const Image&) const = default;
    static constexpr auto codingFields() { return std::make_tuple(field("_0", &Image::data), field("uti", &Image::uti)); }
};

} // namespace clipboard_content_cases

// Clipboard contents exchanged in both directions: text, or image bytes with their type.
struct ClipboardContent : std::variant<clipboard_content_cases::Text, clipboard_content_cases::Image> {
    using variant::variant;
    using Text = clipboard_content_cases::Text;
    using Image = clipboard_content_cases::Image;

    static constexpr std::size_t maxTextBytes = 1048576;  // counted in UTF-8 bytes
    static constexpr std::size_t maxImageBytes = 8388608;
    static constexpr std::string_view pngType = "public.png";
    static constexpr std::string_view jpegType = "public.jpeg";

    // Whether the content may be written to or sent from a clipboard. Reports only: content over a
    // limit is dropped by the caller, never cut or converted.
    bool isWithinLimits() const;
};

} // namespace ombrel
