#include "Ombrel/coding/Json.hpp"

namespace ombrel {
namespace {

// Deeper documents are refused before they can exhaust the stack of a recursive consumer.
constexpr int kMaxDepth = 64;

// Doubles with no fraction are written as integers (-2 rather than -2.0), and numbers spelled with a
// fraction or an exponent are read into integer fields, while a double holds them exactly.
constexpr double kExactIntegerLimit = 9007199254740992.0; // 2^53

} // namespace

std::string CodingPath::text() const {
    std::vector<std::string_view> keys;
    for (const CodingPath* p = this; p; p = p->parent) {
        if (!p->key.empty()) keys.push_back(p->key);
    }
    std::string out;
    for (auto it = keys.rbegin(); it != keys.rend(); ++it) {
        if (!out.empty()) out += '.';
        out += *it;
    }
    return out;
}

const char* jsonTypeName(const Json& value) {
    switch (value.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return "a Bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return "an integer";
    case Json::value_t::number_float: return "a number with a fraction";
    case Json::value_t::string: return "a String";
    case Json::value_t::array: return "an Array";
    case Json::value_t::object: return "a Dictionary";
    default: return "an unsupported value";
    }
}

void throwDecoding(DecodingError::Kind kind, const CodingPath& at, std::string message) {
    std::string path = at.text();
    if (!path.empty() && message != kInvalidCaseCountMessage) message += " (at " + path + ")";
    throw DecodingError(kind, std::move(message), std::move(path));
}

std::optional<std::int64_t> exactWholeNumber(double value) {
    if (!std::isfinite(value) || value != std::trunc(value) || std::fabs(value) >= kExactIntegerLimit) return std::nullopt;
    return static_cast<std::int64_t>(value);
}

void throwTypeMismatch(const CodingPath& at, std::string_view expected, const Json& found) {
    throwDecoding(DecodingError::Kind::typeMismatch, at,
                  "Expected to decode " + std::string(expected) + " but found " + jsonTypeName(found) + " instead.");
}

Json Coding<double>::encode(double v) {
    if (!std::isfinite(v)) {
        throw EncodingError("Unable to encode " + std::to_string(v) + " directly in JSON.");
    }
    if (v == std::trunc(v) && std::fabs(v) < kExactIntegerLimit && !(v == 0 && std::signbit(v))) {
        return static_cast<std::int64_t>(v);
    }
    return v;
}

double Coding<double>::decode(const Json& j, const CodingPath& at) {
    if (j.is_number_float()) return j.get<double>();
    if (j.is_number_unsigned()) return static_cast<double>(j.get<std::uint64_t>());
    if (j.is_number_integer()) return static_cast<double>(j.get<std::int64_t>());
    throwTypeMismatch(at, "Double", j);
}

Bytes Coding<Bytes>::decode(const Json& j, const CodingPath& at) {
    if (!j.is_string()) throwTypeMismatch(at, "Data (Base64 String)", j);
    auto data = base64::decode(j.get_ref<const std::string&>());
    if (!data) throwDecoding(DecodingError::Kind::dataCorrupted, at, "Encountered Data is not valid Base64.");
    return std::move(*data);
}

Json parseJson(std::string_view text) {
    try {
        return Json::parse(text.begin(), text.end(), [](int depth, Json::parse_event_t, Json&) {
            if (depth > kMaxDepth) throw DecodingError(DecodingError::Kind::dataCorrupted, "JSON nested too deeply.");
            return true;
        });
    } catch (const nlohmann::json::exception& e) {
        throw DecodingError(DecodingError::Kind::dataCorrupted,
                            std::string("The given data was not valid JSON: ") + e.what());
    }
}

std::string dumpJson(const Json& value) {
    try {
        return value.dump();
    } catch (const nlohmann::json::exception& e) {
        throw EncodingError(std::string("Text is not valid UTF-8: ") + e.what());
    }
}

} // namespace ombrel
