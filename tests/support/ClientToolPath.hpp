#pragma once

#include <string>

namespace ombrel::testing {

// The built ombrel-client, for the suites whose build names it; empty elsewhere.
inline std::string clientToolPath() {
#ifdef OMBREL_CLIENT_PATH
    return OMBREL_CLIENT_PATH;
#else
    return {};
#endif
}

} // namespace ombrel::testing
