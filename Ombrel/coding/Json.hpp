#pragma once

// The one JSON coding layer of the wire and of persisted records.
//
// A record describes its members once, in wire order, with a static `codingFields()` returning a
// tuple of `field("key", &Type::member)`; optional members (std::optional) are left out when
// absent and read as absent when missing or null. A string enumeration specialises `EnumNames`.
// A tagged union derives from std::variant of case structs, each with `static constexpr
// std::string_view codingCase` and its own `codingFields()` (the unlabelled payload under "_0");
// on the wire it is an object with exactly one member named after the case. Anything else
// specialises `Coding<T>`. Reading is strict: wrong types, out-of-range integers, unknown
// enumeration values and bad Base64 fail with a DecodingError naming where; unknown members are
// ignored.

#include "Ombrel/coding/Base64.hpp"

#include <nlohmann/json.hpp>

#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

namespace ombrel {

// Members keep the order they were written in, so output follows the records' declared order.
using Json = nlohmann::ordered_json;

class DecodingError : public std::runtime_error {
public:
    enum class Kind { dataCorrupted, typeMismatch, keyNotFound, valueNotFound };
    DecodingError(Kind kind, std::string message, std::string path = {})
        : std::runtime_error(std::move(message)), kind_(kind), path_(std::move(path)) {}
    Kind kind() const { return kind_; }
    // Where in the document the reading failed, as dotted keys ("input._0.moveBy.dy").
    const std::string& path() const { return path_; }

private:
    Kind kind_;
    std::string path_;
};

class EncodingError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The description a tagged union fails with when it does not hold exactly one known case.
inline constexpr std::string_view kInvalidCaseCountMessage = "Invalid number of keys found, expected one.";

// Where a reader is, for error messages: a chain of keys on the stack.
struct CodingPath {
    const CodingPath* parent = nullptr;
    std::string_view key;
    std::string text() const;
};

[[noreturn]] void throwDecoding(DecodingError::Kind kind, const CodingPath& at, std::string message);
[[noreturn]] void throwTypeMismatch(const CodingPath& at, std::string_view expected, const Json& found);
const char* jsonTypeName(const Json& value);

template <class T, class = void>
struct Coding; // specialise for types that are neither records, enumerations nor unions

template <class E>
struct EnumNames; // specialise: static constexpr std::array<std::pair<E, std::string_view>, N> names

template <class C, class M>
struct Field {
    std::string_view key;
    M C::*member;
};
template <class C, class M>
constexpr Field<C, M> field(std::string_view key, M C::*member) {
    return {key, member};
}

namespace detail {

template <class T>
concept Record = requires { T::codingFields(); };

template <class T>
concept StringEnum = std::is_enum_v<T> && requires { EnumNames<T>::names; };

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

template <class... Ts>
std::variant<Ts...> variantBase(const std::variant<Ts...>&);

template <class T>
concept TaggedUnion = requires(const T& t) { detail::variantBase(t); } && !Record<T>;

template <class T>
using VariantOf = decltype(detail::variantBase(std::declval<const T&>()));

} // namespace detail

template <class T>
Json toJson(const T& value);
template <class T>
T fromJson(const Json& value, const CodingPath& at = {});

// Raw values of string enumerations.
template <detail::StringEnum E>
std::string_view rawValue(E value) {
    for (const auto& [e, name] : EnumNames<E>::names) {
        if (e == value) return name;
    }
    return {};
}
template <detail::StringEnum E>
std::optional<E> fromRawValue(std::string_view raw) {
    for (const auto& [e, name] : EnumNames<E>::names) {
        if (name == raw) return e;
    }
    return std::nullopt;
}

// ---- built-in codings ----

template <>
struct Coding<bool> {
    static Json encode(bool v) { return v; }
    static bool decode(const Json& j, const CodingPath& at) {
        if (!j.is_boolean()) throwTypeMismatch(at, "Bool", j);
        return j.get<bool>();
    }
};

template <>
struct Coding<std::string> {
    static Json encode(const std::string& v) { return v; }
    static std::string decode(const Json& j, const CodingPath& at) {
        if (!j.is_string()) throwTypeMismatch(at, "String", j);
        return j.get_ref<const std::string&>();
    }
};

template <std::integral T>
    requires(!std::same_as<T, bool>)
struct Coding<T> {
    static Json encode(T v) { return v; }
    static T decode(const Json& j, const CodingPath& at) {
        if (j.is_number_unsigned()) {
            auto u = j.get<std::uint64_t>();
            if (u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(u);
        } else if (j.is_number_integer()) {
            auto s = j.get<std::int64_t>();
            if constexpr (std::is_signed_v<T>) {
                if (s >= std::numeric_limits<T>::min() && s <= std::numeric_limits<T>::max()) return static_cast<T>(s);
            } else {
                if (s >= 0 && static_cast<std::uint64_t>(s) <= std::numeric_limits<T>::max()) return static_cast<T>(s);
            }
        } else {
            throwTypeMismatch(at, std::is_signed_v<T> ? "signed integer" : "unsigned integer", j);
        }
        throwDecoding(DecodingError::Kind::dataCorrupted, at,
                      "Number " + j.dump() + " does not fit in " + std::to_string(sizeof(T) * 8) + "-bit " +
                          (std::is_signed_v<T> ? "signed" : "unsigned") + " integer");
    }
};

template <>
struct Coding<double> {
    static Json encode(double v);
    static double decode(const Json& j, const CodingPath& at);
};

template <>
struct Coding<Bytes> {
    static Json encode(const Bytes& v) { return base64::encode(v); }
    static Bytes decode(const Json& j, const CodingPath& at);
};

template <class T>
struct Coding<std::vector<T>, std::enable_if_t<!std::is_same_v<T, std::uint8_t>>> {
    static Json encode(const std::vector<T>& v) {
        Json out = Json::array();
        for (const auto& e : v) out.push_back(toJson(e));
        return out;
    }
    static std::vector<T> decode(const Json& j, const CodingPath& at) {
        if (!j.is_array()) throwTypeMismatch(at, "Array", j);
        std::vector<T> out;
        out.reserve(j.size());
        std::size_t index = 0;
        for (const auto& e : j) {
            std::string key = std::to_string(index++);
            out.push_back(fromJson<T>(e, CodingPath{&at, key}));
        }
        return out;
    }
};

template <detail::StringEnum E>
struct Coding<E> {
    static Json encode(E v) { return std::string(rawValue(v)); }
    static E decode(const Json& j, const CodingPath& at) {
        if (!j.is_string()) throwTypeMismatch(at, "String", j);
        if (auto e = fromRawValue<E>(j.get_ref<const std::string&>())) return *e;
        throwDecoding(DecodingError::Kind::dataCorrupted, at,
                      "Cannot initialize from invalid raw value " + j.dump());
    }
};

// ---- records ----

namespace detail {

template <class T>
Json encodeFields(const T& value) {
    Json out = Json::object();
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    const auto& member = value.*(f.member);
                    using M = std::remove_cvref_t<decltype(member)>;
                    if constexpr (IsOptional<M>::value) {
                        if (member) out[std::string(f.key)] = toJson(*member);
                    } else {
                        out[std::string(f.key)] = toJson(member);
                    }
                }(),
                ...);
        },
        T::codingFields());
    return out;
}

template <class T>
T decodeFields(const Json& j, const CodingPath& at) {
    if (!j.is_object()) throwTypeMismatch(at, "Dictionary", j);
    T value{};
    std::apply(
        [&](const auto&... f) {
            (
                [&] {
                    auto& member = value.*(f.member);
                    using M = std::remove_cvref_t<decltype(member)>;
                    auto it = j.find(f.key);
                    CodingPath here{&at, f.key};
                    if constexpr (IsOptional<M>::value) {
                        if (it != j.end() && !it->is_null()) {
                            member = fromJson<typename M::value_type>(*it, here);
                        } else {
                            member.reset();
                        }
                    } else {
                        if (it == j.end()) {
                            throwDecoding(DecodingError::Kind::keyNotFound, at,
                                          "No value associated with key \"" + std::string(f.key) + "\"");
                        }
                        if (it->is_null()) {
                            throwDecoding(DecodingError::Kind::valueNotFound, here, "Expected a value but found null");
                        }
                        member = fromJson<M>(*it, here);
                    }
                }(),
                ...);
        },
        T::codingFields());
    return value;
}

template <class Variant, std::size_t... I>
Variant decodeCase(std::size_t index, const Json& inner, const CodingPath& at, std::index_sequence<I...>) {
    Variant out;
    bool done = false;
    (
        [&] {
            if (!done && index == I) {
                out = decodeFields<std::variant_alternative_t<I, Variant>>(inner, at);
                done = true;
            }
        }(),
        ...);
    return out;
}

template <class Variant, std::size_t... I>
std::optional<std::size_t> caseIndex(std::string_view name, std::index_sequence<I...>) {
    std::optional<std::size_t> found;
    ((std::variant_alternative_t<I, Variant>::codingCase == name ? (void)(found = I) : (void)0), ...);
    return found;
}

} // namespace detail

template <detail::Record T>
struct Coding<T> {
    static Json encode(const T& v) { return detail::encodeFields(v); }
    static T decode(const Json& j, const CodingPath& at) { return detail::decodeFields<T>(j, at); }
};

template <detail::TaggedUnion T>
struct Coding<T> {
    using Variant = detail::VariantOf<T>;
    static constexpr auto kIndices = std::make_index_sequence<std::variant_size_v<Variant>>{};

    static Json encode(const T& v) {
        return std::visit(
            [](const auto& c) {
                Json out = Json::object();
                out[std::string(std::remove_cvref_t<decltype(c)>::codingCase)] = detail::encodeFields(c);
                return out;
            },
            static_cast<const Variant&>(v));
    }

    static T decode(const Json& j, const CodingPath& at) {
        if (!j.is_object()) throwTypeMismatch(at, "Dictionary", j);
        std::optional<std::size_t> index;
        const Json* inner = nullptr;
        std::string_view key;
        for (auto it = j.begin(); it != j.end(); ++it) {
            auto found = detail::caseIndex<Variant>(it.key(), kIndices);
            if (!found) continue; // members a newer peer might add
            if (index) throwDecoding(DecodingError::Kind::typeMismatch, at, std::string(kInvalidCaseCountMessage));
            index = found;
            inner = &it.value();
            key = it.key();
        }
        if (!index) throwDecoding(DecodingError::Kind::typeMismatch, at, std::string(kInvalidCaseCountMessage));
        CodingPath here{&at, key};
        T out;
        static_cast<Variant&>(out) = detail::decodeCase<Variant>(*index, *inner, here, kIndices);
        return out;
    }
};

template <class T>
Json toJson(const T& value) {
    return Coding<T>::encode(value);
}

template <class T>
T fromJson(const Json& value, const CodingPath& at) {
    return Coding<T>::decode(value, at);
}

// What one document may expand to when parsed. Every value counts (scalars, arrays, objects),
// so a parsed document costs at most about 128 bytes a value beside the text of its strings,
// whatever the text's shape.
namespace jsonLimits {
// Deeper documents are refused before they can exhaust the stack of a recursive consumer.
inline constexpr std::size_t maxDepth = 64;
inline constexpr std::size_t maxValues = 262'144;
} // namespace jsonLimits

// Parses JSON text strictly (valid UTF-8, nesting and size within jsonLimits) in time linear in
// its length; throws DecodingError(dataCorrupted).
Json parseJson(std::string_view text);
// Compact JSON text; throws EncodingError for text that is not valid UTF-8.
std::string dumpJson(const Json& value);

// Whole-document helpers: what the wire and the defaults store use.
template <class T>
std::string encodeJson(const T& value) {
    return dumpJson(toJson(value));
}
template <class T>
T decodeJson(std::string_view text) {
    return fromJson<T>(parseJson(text));
}
template <class T>
T decodeJson(std::span<const std::uint8_t> bytes) {
    return decodeJson<T>(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

} // namespace ombrel
