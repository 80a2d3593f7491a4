#include "Ombrel/protocol/BulkMessageCoding.hpp"

#include <charconv>
#include <cstring>
#include <limits>
#include <string_view>

namespace ombrel::BulkMessageCoding {
namespace {

// The fixed text around each message's values, as the general path writes it.
constexpr std::string_view kChunkStart = R"({"fileChunk":{"id":)";
constexpr std::string_view kChunkOffset = R"(,"offset":)";
constexpr std::string_view kChunkData = R"(,"data":")";
constexpr std::string_view kChunkEnd = R"("}})";
constexpr std::string_view kImageStart = R"({"clipboard":{"_0":{"image":{"_0":")";
constexpr std::string_view kImageType = R"(","uti":)";
constexpr std::string_view kImageEnd = R"(}}}})";

// Writes into a buffer sized beforehand.
struct Writer {
    std::uint8_t* at;
    void text(std::string_view s) {
        std::memcpy(at, s.data(), s.size());
        at += s.size();
    }
    void base64(std::span<const std::uint8_t> data) {
        base64::encodeInto(data, reinterpret_cast<char*>(at));
        at += base64::encodedLength(data.size());
    }
};

struct Digits {
    char text[20];
    std::size_t size;
    std::string_view view() const { return {text, size}; }
};
Digits digitsOf(std::uint64_t value) {
    Digits d{};
    d.size = static_cast<std::size_t>(std::to_chars(d.text, d.text + sizeof d.text, value).ptr - d.text);
    return d;
}

Bytes encodeChunk(const ControlMessage::FileChunk& chunk, std::size_t headroom, std::size_t tailroom) {
    const Digits id = digitsOf(chunk.id);
    const Digits offset = digitsOf(chunk.offset);
    Bytes out(headroom + kChunkStart.size() + id.size + kChunkOffset.size() + offset.size + kChunkData.size() +
              base64::encodedLength(chunk.data.size()) + kChunkEnd.size() + tailroom);
    Writer w{out.data() + headroom};
    w.text(kChunkStart);
    w.text(id.view());
    w.text(kChunkOffset);
    w.text(offset.view());
    w.text(kChunkData);
    w.base64(chunk.data);
    w.text(kChunkEnd);
    return out;
}

Bytes encodeImage(const ClipboardContent::Image& image, std::size_t headroom, std::size_t tailroom) {
    // The type is a short string: the general writer escapes it, so its text is the same by
    // construction.
    const std::string type = dumpJson(Json(image.uti));
    Bytes out(headroom + kImageStart.size() + base64::encodedLength(image.data.size()) + kImageType.size() +
              type.size() + kImageEnd.size() + tailroom);
    Writer w{out.data() + headroom};
    w.text(kImageStart);
    w.base64(image.data);
    w.text(kImageType);
    w.text(type);
    w.text(kImageEnd);
    return out;
}

// Reads the text encode writes, and nothing else.
class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> text)
        : at_(reinterpret_cast<const char*>(text.data())), end_(at_ + text.size()) {}

    bool literal(std::string_view s) {
        if (static_cast<std::size_t>(end_ - at_) < s.size() || std::memcmp(at_, s.data(), s.size()) != 0) return false;
        at_ += s.size();
        return true;
    }

    // A whole number in plain digits ("0" alone, or no leading zero) that fits T.
    template <class T>
    std::optional<T> whole() {
        const char* start = at_;
        std::uint64_t value = 0;
        while (at_ < end_ && *at_ >= '0' && *at_ <= '9') {
            const auto digit = static_cast<std::uint64_t>(*at_ - '0');
            if (value > (std::numeric_limits<T>::max() - digit) / 10) return std::nullopt;
            value = value * 10 + digit;
            ++at_;
        }
        if (at_ == start || (*start == '0' && at_ - start > 1)) return std::nullopt;
        return static_cast<T>(value);
    }

    // The bytes of a Base64 string whose opening quote was read, up to and including its closing
    // quote. A backslash (an escape) is no Base64 character, so such a text is not taken.
    std::optional<Bytes> base64String() {
        const auto* close = static_cast<const char*>(std::memchr(at_, '"', static_cast<std::size_t>(end_ - at_)));
        if (!close) return std::nullopt;
        const std::string_view text(at_, static_cast<std::size_t>(close - at_));
        auto length = base64::decodedLength(text);
        if (!length) return std::nullopt;
        Bytes out(*length);
        if (!base64::decodeInto(text, out.data())) return std::nullopt;
        at_ = close + 1;
        return out;
    }

    // A quoted string of printable ASCII without escapes: what the general writer writes for it
    // unchanged. Anything else is left to the general reader.
    std::optional<std::string> plainString() {
        if (!literal("\"")) return std::nullopt;
        const char* start = at_;
        while (at_ < end_ && *at_ != '"') {
            if (*at_ < 0x20 || *at_ > 0x7E || *at_ == '\\') return std::nullopt;
            ++at_;
        }
        if (at_ == end_) return std::nullopt;
        std::string out(start, at_);
        ++at_;
        return out;
    }

    bool atEnd() const { return at_ == end_; }

private:
    const char* at_;
    const char* end_;
};

std::optional<ControlMessage> decodeChunk(Reader& r) {
    ControlMessage::FileChunk chunk;
    auto id = r.whole<std::uint32_t>();
    if (!id || !r.literal(kChunkOffset)) return std::nullopt;
    auto offset = r.whole<std::uint64_t>();
    if (!offset || !r.literal(kChunkData)) return std::nullopt;
    auto data = r.base64String();
    if (!data || !r.literal(kChunkEnd.substr(1)) || !r.atEnd()) return std::nullopt;
    return ControlMessage{ControlMessage::FileChunk{*id, *offset, std::move(*data)}};
}

std::optional<ControlMessage> decodeImage(Reader& r) {
    auto data = r.base64String();
    if (!data || !r.literal(kImageType.substr(1))) return std::nullopt;
    auto type = r.plainString();
    if (!type || !r.literal(kImageEnd) || !r.atEnd()) return std::nullopt;
    return ControlMessage{ControlMessage::Clipboard{ClipboardContent::Image{std::move(*data), std::move(*type)}}};
}

} // namespace

std::optional<Bytes> encode(const ControlMessage& message, std::size_t headroom, std::size_t tailroom) {
    if (const auto* chunk = std::get_if<ControlMessage::FileChunk>(&message)) {
        return encodeChunk(*chunk, headroom, tailroom);
    }
    if (const auto* clipboard = std::get_if<ControlMessage::Clipboard>(&message)) {
        if (const auto* image = std::get_if<ClipboardContent::Image>(&clipboard->content)) {
            return encodeImage(*image, headroom, tailroom);
        }
    }
    return std::nullopt;
}

std::optional<ControlMessage> decode(std::span<const std::uint8_t> text) {
    Reader r(text);
    if (r.literal(kChunkStart)) return decodeChunk(r);
    if (r.literal(kImageStart)) return decodeImage(r);
    return std::nullopt;
}

} // namespace ombrel::BulkMessageCoding
