#pragma once

#include <map>
#include <optional>
#include <string>

namespace ombrel {

// The connection settings of the rendezvous store: one libpq service entry, looked up where libpq
// looks (PGSERVICEFILE or ~/.pg_service.conf, then the system's pg_service.conf). No entry means
// this build has no rendezvous store.
struct RendezvousServiceEntry {
    static constexpr const char* defaultName = "rendezvous";

    std::string name;
    std::map<std::string, std::string> settings;

    static std::optional<RendezvousServiceEntry> find(const std::string& name = defaultName);
    // Reads the `[name]` section of one file; none when the file or the section is missing.
    static std::optional<RendezvousServiceEntry> read(const std::string& path, const std::string& name);

    // True when the server is reached over a local socket (a socket folder, or no host at all),
    // where TLS adds nothing; everywhere else the connection must verify the server's certificate.
    bool isLocalSocket() const;
};

} // namespace ombrel
