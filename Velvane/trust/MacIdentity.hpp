#pragma once

#include "Velvane/platform/SecretStore.hpp"

#include "Ombrel/crypto/SecretBytes.hpp"
#include "Ombrel/crypto/StaticIdentity.hpp"

#include <optional>
#include <span>
#include <stdexcept>
#include <string_view>

namespace velvane {

// The host's identity key could not be read. Its text is shown as the server's failed status.
class MacIdentityError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The host's long-term X25519 identity, kept in the secret store under the account "static-key"
// so it stays the same from one launch to the next.
namespace MacIdentity {

inline constexpr std::string_view account = "static-key";
// The store's service: the application's reverse-DNS identifier with ".identity".
inline constexpr std::string_view defaultService = "org.quorin.Velvane.identity";

// The stored key, or a new one made and stored when there is none. A stored item that cannot be
// read, or that is not a 32-byte key, is never replaced: that throws MacIdentityError with the
// reason, since a new key would silently cut off every paired phone. A failed write of a new key
// is logged and the key serves for this run.
ombrel::StaticIdentity loadOrCreate(SecretStore& store);

// The stored bytes, none when there is no item; throws SecretStoreError when the item exists but
// cannot be read.
std::optional<ombrel::SecretBytes> loadStoredKey(SecretStore& store);
// Stores the key; returns false (and logs) when the store refused it.
bool storeKey(SecretStore& store, std::span<const std::uint8_t> key);

} // namespace MacIdentity

} // namespace velvane
