#pragma once

// A PostgreSQL rendezvous store on the internet of a NamespaceTopology: TLS on the service address
// with a certificate of a throwaway authority, the user's role, the program's schema; for the
// namespace suite and the rendezvous benchmark. Needs root and PostgreSQL 15's server binaries.

#include "support/NetworkNamespaces.hpp"
#include "support/Subprocess.hpp"

#include "Ombrel/rendezvous/PostgresConnection.hpp"
#include "Ombrel/rendezvous/PostgresSchema.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

namespace ombrel::testing {

// A PostgreSQL cluster listening with TLS on the internet's service address, its certificate
// signed by a throwaway authority that the service entry names; administered over its socket.
struct InternetRendezvousStore {
    std::filesystem::path dir;
    std::optional<std::string> error;
    std::unique_ptr<PostgresConnection> admin;
    static constexpr const char* role = "quorin_e2e";
    static constexpr const char* serverBinaries = "/usr/lib/postgresql/15/bin";

    explicit InternetRendezvousStore(const NamespaceTopology& topology) {
        dir = std::filesystem::temp_directory_path() / ("q21e-store-" + std::to_string(getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        ::chmod(dir.c_str(), 0755);
        auto step = [&](std::vector<std::string> argv) {
            if (error) return;
            auto r = Subprocess::run(std::move(argv), {}, std::chrono::seconds(60));
            if (r.exitCode != 0) error = r.out + r.err;
        };
        const std::string d = dir.string();
        std::ofstream(dir / "san.ext") << "subjectAltName=IP:" << NamespaceTopology::serviceAddress << "\n";
        step({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/ca.key", "-out",
              d + "/ca.crt", "-subj", "/CN=rendezvous test authority", "-days", "1"});
        step({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", d + "/server.key", "-out", d + "/server.csr",
              "-subj", std::string("/CN=") + NamespaceTopology::serviceAddress});
        step({"openssl", "x509", "-req", "-in", d + "/server.csr", "-CA", d + "/ca.crt", "-CAkey", d + "/ca.key",
              "-CAcreateserial", "-out", d + "/server.crt", "-days", "1", "-extfile", d + "/san.ext"});
        step({"install", "-d", "-o", "postgres", "-g", "postgres", "-m", "700", d + "/pg"});
        step({"chown", "postgres:postgres", d + "/server.key", d + "/server.crt"});
        step({"chmod", "600", d + "/server.key"});
        step({"runuser", "-u", "postgres", "--", std::string(serverBinaries) + "/initdb", "-D", d + "/pg/data", "-U", "postgres",
              "-A", "trust", "-E", "UTF8", "--locale=C.UTF-8", "--no-sync"});
        if (error) return;
        std::ofstream(dir / "pg/data/pg_hba.conf", std::ios::app) << "hostssl all all 0.0.0.0/0 trust\n";
        step({"ip", "netns", "exec", topology.name("inet"), "runuser", "-u", "postgres", "--",
              std::string(serverBinaries) + "/pg_ctl", "-D", d + "/pg/data", "-l", d + "/pg/log", "-w", "-s", "-o",
              "-k " + d + "/pg -p 5432 -c listen_addresses=" + NamespaceTopology::serviceAddress +
                  " -c ssl=on -c ssl_cert_file=" + d + "/server.crt -c ssl_key_file=" + d +
                  "/server.key -c fsync=off",
              "start"});
        step({"runuser", "-u", "postgres", "--", "createdb", "-h", d + "/pg", "-p", "5432", "rendezvous"});
        if (error) return;
        admin = std::make_unique<PostgresConnection>(
            RendezvousServiceEntry{"admin", {{"host", d + "/pg"}, {"port", "5432"}, {"user", "postgres"}, {"dbname", "rendezvous"}}},
            std::nullopt);
        // The program makes its schema on first use; here the administrator's run does, since
        // users may not create schemas.
        if (auto e = PostgresSchema::ensure(*admin)) error = e->description;
        if (!error) admin->command(std::string("CREATE ROLE ") + role + " LOGIN");
        std::ofstream(dir / "pg_service.conf") << "[rendezvous]\nhost=" << NamespaceTopology::serviceAddress
                                               << "\nport=5432\nuser=" << role << "\ndbname=rendezvous\nsslrootcert="
                                               << d << "/ca.crt\n";
    }
    ~InternetRendezvousStore() {
        admin.reset();
        Subprocess::run({"runuser", "-u", "postgres", "--", std::string(serverBinaries) + "/pg_ctl", "-D",
                         (dir / "pg/data").string(), "-m", "immediate", "-w", "-s", "stop"},
                        {}, std::chrono::seconds(30));
        std::filesystem::remove_all(dir);
    }
    std::string serviceFile() const { return (dir / "pg_service.conf").string(); }
    // The same store for the user's role over its local socket (for programs outside the sites).
    RendezvousServiceEntry localEntry() const {
        return RendezvousServiceEntry{"local", {{"host", (dir / "pg").string()}, {"port", "5432"}, {"user", role},
                                                {"dbname", "rendezvous"}}};
    }
    std::size_t presences() {
        auto r = admin->exec("SELECT count(*) FROM quorin_rendezvous.records WHERE type = 'MacPresence'");
        auto* rows = std::get_if<PostgresConnection::Rows>(&r);
        return rows ? std::stoul(rows->values.at(0).at(0).value_or("0")) : 0;
    }
};

} // namespace ombrel::testing
