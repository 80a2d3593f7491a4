/*
 * Finds a named section in libpq's service files and judges from its settings whether the
 * connection stays on this machine. find picks the files and their order, read parses one file,
 * and isLocalSocket combines the parsed settings with libpq's environment variables, so its answer
 * can change with the environment.
 */
#include "Ombrel/rendezvous/RendezvousServiceEntry.hpp"

#include <cstdlib>
#include <fstream>

namespace ombrel {
namespace {

// Strips the carriage return too, so files with CRLF line ends parse the same. A blank line
// becomes empty.
std::string trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r");
    return s.substr(first, last - first + 1);
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

// A section without settings still gives an entry, with an empty map, which differs from none.
std::optional<RendezvousServiceEntry> RendezvousServiceEntry::read(const std::string& path, const std::string& name) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::optional<RendezvousServiceEntry> entry;
    bool inSection = false;
    std::string line;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        if (line.front() == '[' && line.back() == ']') {
            // libpq takes the first section of that name in a file.
            if (entry) break;
            // Drops the two brackets: "[rendezvous]" has 12 characters, and the 10 from index 1
            // are the name.
            inSection = line.substr(1, line.size() - 2) == name;
            if (inSection) entry = RendezvousServiceEntry{name, {}};
            continue;
        }
        if (!inSection) continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        // Only the first '=' splits, so "options=-c a=b" gives the value "-c a=b". A repeated key
        // keeps its last value. entry is set whenever inSection is true.
        entry->settings[trim(line.substr(0, eq))] = trim(line.substr(eq + 1));
    }
    return entry;
}

// A user file that is missing or lacks the section is no error; the system file is tried next. An
// empty variable counts as unset.
std::optional<RendezvousServiceEntry> RendezvousServiceEntry::find(const std::string& name) {
    std::string userFile = environment("PGSERVICEFILE");
    if (userFile.empty() && !environment("HOME").empty()) userFile = environment("HOME") + "/.pg_service.conf";
    if (!userFile.empty()) {
        if (auto entry = read(userFile, name)) return entry;
    }
    std::string systemFolder = environment("PGSYSCONFDIR");
    if (systemFolder.empty()) systemFolder = "/etc/postgresql-common";
    return read(systemFolder + "/pg_service.conf", name);
}

bool RendezvousServiceEntry::isLocalSocket() const {
    std::string host;
    // hostaddr holds a network address, so it rules out a socket whatever host says.
    if (auto it = settings.find("hostaddr"); it != settings.end() && !it->second.empty()) return false;
    if (auto it = settings.find("host"); it != settings.end()) host = it->second;
    if (host.empty()) host = environment("PGHOST");
    if (environment("PGHOSTADDR").size() && host.empty()) return false;
    // No host: libpq's default socket folder. A leading '/' or '@' names a socket folder or an
    // abstract socket. Several hosts are all local only if each is.
    if (host.empty()) return true;
    std::size_t start = 0;
    // The bound includes the end so that a trailing comma yields an empty last part: "/tmp," is
    // not local. "/tmp,db1" fails on its second part.
    while (start <= host.size()) {
        auto comma = host.find(',', start);
        const std::string one = host.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        if (one.empty() || (one[0] != '/' && one[0] != '@')) return false;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return true;
}

} // namespace ombrel
