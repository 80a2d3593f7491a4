#pragma once

#include "Ombrel/remote/RecordDatabase.hpp"

#include <map>
#include <optional>
#include <string>

namespace ombrel {

// A record's typed fields as the text of one JSON object, each value tagged with its type
// ({"string": ...}, {"int": ...}, {"double": ...}, {"date": microseconds since 1970},
// {"bytes": Base64}, {"strings": [...]}), so that every type reads back as itself.
namespace RecordFieldCoding {

std::string encode(const std::map<std::string, RecordValue>& fields);
// None when the text is not such an object; values of unknown tags are left out.
std::optional<std::map<std::string, RecordValue>> decode(const std::string& text);

WallTime fromMicroseconds(std::int64_t micros);
std::int64_t toMicroseconds(WallTime time);

} // namespace RecordFieldCoding

} // namespace ombrel
