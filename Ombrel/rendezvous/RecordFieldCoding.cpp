/*
 * Turns a record's fields into JSON text and back, wrapping each value in a one-member object
 * whose key names its type. decode checks both the tag and the JSON type under it, and drops a
 * field that does not fit while keeping the others. Only text that is not a JSON object fails as a
 * whole. A new kind of value needs a tag in encode's visitor and a matching branch in decode.
 */
#include "Ombrel/rendezvous/RecordFieldCoding.hpp"

#include "Ombrel/coding/Base64.hpp"

#include <nlohmann/json.hpp>

namespace ombrel::RecordFieldCoding {

WallTime fromMicroseconds(std::int64_t micros) {
    return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::microseconds(micros)));
}

// Anything finer than a microsecond is cut off towards zero: 1,234,567 ns after the epoch becomes
// 1,234 µs. A time that has been through the coding once comes back unchanged after that.
std::int64_t toMicroseconds(WallTime time) {
    return std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
}

// Strings and keys must be valid UTF-8, since dump throws on anything else; raw bytes go through
// Base64 for that reason.
std::string encode(const std::map<std::string, RecordValue>& fields) {
    nlohmann::json object = nlohmann::json::object();
    for (const auto& [key, value] : fields) {
        struct Visitor {
            nlohmann::json operator()(const std::string& s) const { return {{"string", s}}; }
            nlohmann::json operator()(std::int64_t i) const { return {{"int", i}}; }
            nlohmann::json operator()(double d) const { return {{"double", d}}; }
            nlohmann::json operator()(WallTime t) const { return {{"date", toMicroseconds(t)}}; }
            nlohmann::json operator()(const Bytes& b) const { return {{"bytes", base64::encode(b)}}; }
            nlohmann::json operator()(const std::vector<std::string>& v) const { return {{"strings", v}}; }
        };
        object[key] = std::visit(Visitor{}, value);
    }
    return object.dump();
}

std::optional<std::map<std::string, RecordValue>> decode(const std::string& text) {
    // With exceptions turned off, malformed text yields a discarded value, which is not an object
    // and so ends in none.
    auto object = nlohmann::json::parse(text, nullptr, false);
    if (!object.is_object()) return std::nullopt;
    std::map<std::string, RecordValue> fields;
    for (const auto& [key, tagged] : object.items()) {
        // Exactly one member is required, so begin() below is valid and the tag is unambiguous.
        if (!tagged.is_object() || tagged.size() != 1) continue;
        const auto only = tagged.begin();
        const std::string& tag = only.key();
        const auto& value = only.value();
        if (tag == "string" && value.is_string()) {
            fields[key] = value.get<std::string>();
        } else if (tag == "int" && value.is_number_integer()) {
            // Any JSON number is accepted for a double, because a whole one may come back without
            // a fraction: jsonb writes 1e17 as plain digits, which parse as an integer.
            fields[key] = value.get<std::int64_t>();
        } else if (tag == "double" && value.is_number()) {
            fields[key] = value.get<double>();
        } else if (tag == "date" && value.is_number_integer()) {
            fields[key] = fromMicroseconds(value.get<std::int64_t>());
        } else if (tag == "bytes" && value.is_string()) {
            if (auto bytes = base64::decode(value.get<std::string>())) fields[key] = *bytes;
        } else if (tag == "strings" && value.is_array()) {
            std::vector<std::string> strings;
            bool ok = true;
            // One element that is not a string drops the whole list: {"strings": ["a", 1]} leaves
            // the field out instead of giving a shortened list.
            for (const auto& s : value) {
                if (!s.is_string()) { ok = false; break; }
                strings.push_back(s.get<std::string>());
            }
            if (ok) fields[key] = std::move(strings);
        }
    }
    return fields;
}

} // namespace ombrel::RecordFieldCoding
