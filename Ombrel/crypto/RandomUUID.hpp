#pragma once

#include <string>

namespace ombrel {

// A new random (version 4) UUID in its 36-character upper-case text form.
std::string randomUUID();

} // namespace ombrel
