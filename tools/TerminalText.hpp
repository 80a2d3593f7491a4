#pragma once

#include <string>
#include <string_view>

namespace ombrel::client {

// Text from a peer made safe to print on a terminal: control characters (C0, DEL, C1) and the
// bidirectional formatting characters are shown as escapes ("\n", "\t", "\u{202E}"), a backslash
// as "\\", and bytes that are not UTF-8 as "\x{FF}"; everything else is kept as it is. A host that
// has not proved who it is must not be able to move the cursor, retitle the window or reorder
// what the user reads.
std::string escapedForTerminal(std::string_view text);

} // namespace ombrel::client
