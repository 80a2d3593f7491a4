#pragma once

#include "Ombrel/coding/Json.hpp"

#include <cstdint>
#include <functional>
#include <initializer_list>

namespace ombrel {

// The modifier keys held with a key stroke, as a bit set. Bits that no member names are kept as
// they arrive, so a newer peer's modifiers survive a round trip.
struct KeyModifiers {
    std::int64_t rawValue = 0;

    constexpr KeyModifiers() = default;
    constexpr explicit KeyModifiers(std::int64_t raw) : rawValue(raw) {}
    constexpr KeyModifiers(std::initializer_list<KeyModifiers> members) {
        for (auto m : members) rawValue |= m.rawValue;
    }

    static const KeyModifiers command;
    static const KeyModifiers option;
    static const KeyModifiers control;
    static const KeyModifiers shift;
    static const KeyModifiers function;

    constexpr bool isEmpty() const { return rawValue == 0; }
    // True when every bit of `other` is in this set.
    constexpr bool contains(KeyModifiers other) const { return (rawValue & other.rawValue) == other.rawValue; }
    constexpr void insert(KeyModifiers other) { rawValue |= other.rawValue; }
    constexpr void remove(KeyModifiers other) { rawValue &= ~other.rawValue; }

    constexpr KeyModifiers operator|(KeyModifiers other) const { return KeyModifiers(rawValue | other.rawValue); }
    constexpr KeyModifiers operator&(KeyModifiers other) const { return KeyModifiers(rawValue & other.rawValue); }
    constexpr KeyModifiers operator-(KeyModifiers other) const { return KeyModifiers(rawValue & ~other.rawValue); }
    constexpr KeyModifiers& operator|=(KeyModifiers other) {
        rawValue |= other.rawValue;
        return *this;
    }
    constexpr KeyModifiers& operator&=(KeyModifiers other) {
        rawValue &= other.rawValue;
        return *this;
    }

    constexpr bool operator==(const KeyModifiers&) const = default;
};

inline constexpr KeyModifiers KeyModifiers::command{std::int64_t{1}};
inline constexpr KeyModifiers KeyModifiers::option{std::int64_t{2}};
inline constexpr KeyModifiers KeyModifiers::control{std::int64_t{4}};
inline constexpr KeyModifiers KeyModifiers::shift{std::int64_t{8}};
inline constexpr KeyModifiers KeyModifiers::function{std::int64_t{16}};

// On the wire the set is the bare integer.
template <>
struct Coding<KeyModifiers> {
    static Json encode(KeyModifiers v) { return v.rawValue; }
    static KeyModifiers decode(const Json& j, const CodingPath& at) {
        return KeyModifiers(Coding<std::int64_t>::decode(j, at));
    }
};

} // namespace ombrel

template <>
struct std::hash<ombrel::KeyModifiers> {
    std::size_t operator()(ombrel::KeyModifiers m) const noexcept { return std::hash<std::int64_t>{}(m.rawValue); }
};
