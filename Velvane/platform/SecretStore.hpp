#pragma once

#include "Ombrel/crypto/SecretBytes.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velvane {

// A store's failure, with a description fit for the user (it never holds the secret).
class SecretStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Where the host keeps small secrets (its identity key) between runs: one item per account,
// under the service the store was made for.
class SecretStore {
public:
    virtual ~SecretStore() = default;

    // The item's bytes; none when there is no item. Throws SecretStoreError when an item exists
    // but cannot be read, so that a caller never mistakes it for a missing one.
    virtual std::optional<ombrel::SecretBytes> load(std::string_view account) = 0;
    // Adds the item or replaces it whole; a reader sees either the old bytes or the new ones.
    // Throws SecretStoreError on failure.
    virtual void store(std::string_view account, std::span<const std::uint8_t> secret) = 0;
    // Names the backend for the log ("Secret Service", or the folder of the file store).
    virtual std::string description() const = 0;
};

} // namespace velvane
