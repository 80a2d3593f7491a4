#pragma once

#include "Ombrel/protocol/KeyModifiers.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace velvane {

// The characters the current keyboard layout types with one plain or shifted key, and that key
// (a phone key code). Characters are compared by canonical equivalence.
struct KeyboardLayoutKeys {
    struct Key {
        std::uint16_t code = 0;
        ombrel::KeyModifiers modifiers; // empty or shift
        bool operator==(const Key&) const = default;
    };

    // Keyed by the NFC form of one user-perceived character (UTF-8).
    std::map<std::string, Key> keys;

    // Adds `character` unless it is already there (the first mapping wins). False when it was.
    bool insert(std::string_view character, Key key);
    std::optional<Key> find(std::string_view character) const;
    bool empty() const { return keys.empty(); }
    bool operator==(const KeyboardLayoutKeys&) const = default;
};

} // namespace velvane
