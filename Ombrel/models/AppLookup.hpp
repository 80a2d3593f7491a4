#pragma once

#include "Ombrel/protocol/AppInfo.hpp"

#include <optional>
#include <string_view>
#include <vector>

namespace ombrel {

// The application a spoken or typed name means (the phone's command runner opens it), or none.
// A trailing ".app" is ignored. A bundle identifier equal to the query, ignoring case, wins over
// any name; otherwise names are compared ignoring case, diacritics and width: an equal name, else
// one that begins with the query, else one that contains it. Among several, the shortest name
// wins; between names of one length, the one first in the user's sort order; then the first listed.
std::optional<AppInfo> findApp(std::string_view name, const std::vector<AppInfo>& apps);

} // namespace ombrel
