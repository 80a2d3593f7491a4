#pragma once

#include "Ombrel/protocol/DeviceInfo.hpp"
#include "Ombrel/crypto/StaticIdentity.hpp"

#include <filesystem>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>

namespace ombrel::client {

class IdentityFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// This phone's identity key, kept as its 32 raw bytes in a file that only its owner may read
// (mode 0600). A missing file is created with a new key. A file that others can read or write,
// that is not a regular file, or that does not hold exactly one key is refused, never repaired.
StaticIdentity loadOrCreateIdentity(const std::filesystem::path& path);

// A stable identifier for this phone (an upper-case UUID text), made from its public key so that it
// needs no storage of its own and every command presents the same phone to the host.
std::string deviceIDFor(const StaticIdentity& identity);

// This phone as every command presents it: its identity from `path` and its device description
// (`name`, or "ombrel-client"). Prints why and gives nothing when the identity file is refused.
struct Phone {
    StaticIdentity identity;
    DeviceInfo device;
};
std::optional<Phone> loadPhone(const std::filesystem::path& path, const std::optional<std::string>& name,
                               std::ostream& err);

} // namespace ombrel::client
