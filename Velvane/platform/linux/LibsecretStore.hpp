#pragma once

#include "Velvane/platform/SecretStore.hpp"

#include <string>

namespace velvane {

// Secrets in the session's Secret Service through libsecret: one item per account in the default
// collection, found by the attributes "service" and "account". libsecret talks to the service
// synchronously through GDBus (whose own worker thread carries the messages).
class LibsecretStore final : public SecretStore {
public:
    explicit LibsecretStore(std::string service) : service_(std::move(service)) {}

    std::optional<ombrel::SecretBytes> load(std::string_view account) override;
    void store(std::string_view account, std::span<const std::uint8_t> secret) override;
    std::string description() const override { return "Secret Service"; }

private:
    std::string service_;
};

} // namespace velvane
