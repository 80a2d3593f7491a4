/*
 * Keeps secrets in a map by account name, with switches that make reads or writes throw.
 */
#pragma once

#include "Velvane/platform/SecretStore.hpp"

#include <map>
#include <optional>
#include <string>

namespace velvane {

// An in-memory secret store. `failRead` makes every load throw, `failWrite` every store.
class FakeSecretStore final : public SecretStore {
public:
    // The transparent std::less<> lets load search with a string_view, without building a string.
    std::map<std::string, ombrel::SecretBytes, std::less<>> items;
    bool failRead = false;
    bool failWrite = false;
    int writes = 0;

    std::optional<ombrel::SecretBytes> load(std::string_view account) override {
        if (failRead) throw SecretStoreError("The secret store is locked.");
        const auto it = items.find(account);
        // An absent account is an empty result, not an error.
        if (it == items.end()) return std::nullopt;
        return it->second;
    }
    void store(std::string_view account, std::span<const std::uint8_t> secret) override {
        if (failWrite) throw SecretStoreError("The secret store refused the item.");
        // Counts successful writes alone: a refused one has thrown already, leaving the old item.
        ++writes;
        items[std::string(account)] = ombrel::SecretBytes(secret.begin(), secret.end());
    }
    std::string description() const override { return "memory"; }
};

} // namespace velvane
