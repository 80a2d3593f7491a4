#pragma once

#include <QString>

#include <string_view>

namespace velvane {

// Our texts are UTF-8; Qt's strings are UTF-16.
inline QString q(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

} // namespace velvane
