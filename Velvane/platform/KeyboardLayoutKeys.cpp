/*
 * Stores and looks up layout characters under a normalised key. Both insert and find pass through
 * canonical, so a precomposed é and an e with a combining accent reach the same entry.
 */
#include "Velvane/platform/KeyboardLayoutKeys.hpp"

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>

namespace velvane {
namespace {

std::string canonical(std::string_view character) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(status);
    const auto text = icu::UnicodeString::fromUTF8(icu::StringPiece(character.data(), int32_t(character.size())));
    // The status must be checked before nfc is used. On failure the character's own bytes serve as
    // the key.
    if (U_FAILURE(status)) return std::string(character);
    icu::UnicodeString normal = nfc->normalize(text, status);
    if (U_FAILURE(status)) return std::string(character);
    std::string out;
    normal.toUTF8String(out);
    return out;
}

} // namespace

bool KeyboardLayoutKeys::insert(std::string_view character, Key key) {
    return keys.emplace(canonical(character), key).second;
}

std::optional<KeyboardLayoutKeys::Key> KeyboardLayoutKeys::find(std::string_view character) const {
    if (auto found = keys.find(canonical(character)); found != keys.end()) return found->second;
    return std::nullopt;
}

} // namespace velvane
