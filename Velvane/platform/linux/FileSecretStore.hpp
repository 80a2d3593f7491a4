#pragma once

#include "Velvane/platform/SecretStore.hpp"

#include <filesystem>
#include <string>

namespace velvane {

// Secrets as files, for sessions without a Secret Service: one file per item, "<service>.<account>"
// (mode 0600), in a folder of its own (mode 0700). Files are created exclusively without following
// links and replaced atomically. A file or folder that others can read or enter is refused: its
// modes are repaired and the read fails once with a clear error, since the secret may have been
// seen by others.
class FileSecretStore final : public SecretStore {
public:
    FileSecretStore(std::filesystem::path folder, std::string service);

    // $XDG_DATA_HOME/quorin/secrets, or ~/.local/share/quorin/secrets.
    static std::filesystem::path defaultFolder();

    std::optional<ombrel::SecretBytes> load(std::string_view account) override;
    void store(std::string_view account, std::span<const std::uint8_t> secret) override;
    std::string description() const override;

    // The largest item read back; anything bigger is not one of ours.
    static constexpr std::size_t maximumSize = 64 * 1024;

private:
    std::string fileName(std::string_view account) const;

    std::filesystem::path folder_;
    std::string service_;
};

} // namespace velvane
