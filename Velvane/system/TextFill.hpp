#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace velvane::texts {

// Replaces each placeholder of `format` ("%@" for a text, "%lld" for a number already written as
// decimal text) in turn with the next argument, in one pass: an argument is never read again, so a
// phone's name holding "%@" stays exactly as it is.
inline std::string fill(std::string_view format, std::initializer_list<std::string_view> arguments) {
    std::string out;
    auto next = arguments.begin();
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && next != arguments.end()) {
            const std::string_view rest = format.substr(i + 1);
            const std::size_t length = rest.starts_with('@') ? 1 : rest.starts_with("lld") ? 3 : 0;
            if (length > 0) {
                out += *next++;
                i += length;
                continue;
            }
        }
        out += format[i];
    }
    return out;
}

} // namespace velvane::texts
