#pragma once

#include <cstdint>
#include <optional>

namespace ombrel {

// Raises this process's soft limit on open descriptors to its hard limit. The common soft default
// of 1,024 is far below what a listener under a flood of connections needs while it refuses them;
// the hard limit is what the system allows this process. Returns the soft limit now in force, or
// nothing when the limits could not be read (a refused raise leaves the old soft limit, returned).
std::optional<std::uint64_t> raiseDescriptorLimit();

} // namespace ombrel
