// The whole away-from-home road across two address translators: the host program in site B keeps
// its presence in a PostgreSQL rendezvous store on the "internet", reached over TLS with a verified
// certificate; the phone CLI in site A finds it there by its device id, posts a connect request,
// both punch a path, and the phone runs its control session over it.

#include "support/HostUnderTest.hpp"
#include "support/NetworkNamespaces.hpp"
#include "support/STUNResponder.hpp"

#include "Ombrel/control/DeviceIdentity.hpp"
#include "Ombrel/rendezvous/PostgresConnection.hpp"
#include "Ombrel/rendezvous/PostgresSchema.hpp"
#include "Ombrel/runtime/ThreadPool.hpp"

#include <sys/stat.h>

#include <fstream>
#include <thread>

using namespace ombrel;
using namespace ombrel::testing;
using namespace std::chrono_literals;

namespace {

#if defined(QUORIN_HOST_PATH) && defined(OMBREL_CLIENT_PATH)

constexpr const char* pgBin = "/usr/lib/postgresql/15/bin";

bool ok(const Subprocess::Result& r) { return r.exitCode == 0; }

// A PostgreSQL cluster listening with TLS on the internet's service address, its certificate
// signed by a throwaway authority that the service entry names; administered over its socket.
struct InternetStore {
    std::filesystem::path dir;
    std::optional<std::string> error;
    std::unique_ptr<PostgresConnection> admin;
    static constexpr const char* role = "quorin_e2e";

    explicit InternetStore(const NamespaceTopology& topology) {
        dir = std::filesystem::temp_directory_path() / ("q21e-store-" + std::to_string(getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        ::chmod(dir.c_str(), 0755);
        auto step = [&](std::vector<std::string> argv) {
            if (error) return;
            auto r = Subprocess::run(std::move(argv), {}, 60s);
            if (!ok(r)) error = r.out + r.err;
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
        step({"runuser", "-u", "postgres", "--", std::string(pgBin) + "/initdb", "-D", d + "/pg/data", "-U", "postgres",
              "-A", "trust", "-E", "UTF8", "--locale=C.UTF-8", "--no-sync"});
        if (error) return;
        std::ofstream(dir / "pg/data/pg_hba.conf", std::ios::app) << "hostssl all all 0.0.0.0/0 trust\n";
        step({"ip", "netns", "exec", topology.name("inet"), "runuser", "-u", "postgres", "--",
              std::string(pgBin) + "/pg_ctl", "-D", d + "/pg/data", "-l", d + "/pg/log", "-w", "-s", "-o",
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
    ~InternetStore() {
        admin.reset();
        Subprocess::run({"runuser", "-u", "postgres", "--", std::string(pgBin) + "/pg_ctl", "-D",
                         (dir / "pg/data").string(), "-m", "immediate", "-w", "-s", "stop"},
                        {}, 30s);
        std::filesystem::remove_all(dir);
    }
    std::string serviceFile() const { return (dir / "pg_service.conf").string(); }
    std::size_t presences() {
        auto r = admin->exec("SELECT count(*) FROM quorin_rendezvous.records WHERE type = 'MacPresence'");
        auto* rows = std::get_if<PostgresConnection::Rows>(&r);
        return rows ? std::stoul(rows->values.at(0).at(0).value_or("0")) : 0;
    }
};

std::vector<std::string> inNamespace(const std::string& ns, std::vector<std::string> env, std::vector<std::string> argv) {
    std::vector<std::string> all{"ip", "netns", "exec", ns, "env"};
    all.insert(all.end(), env.begin(), env.end());
    all.insert(all.end(), argv.begin(), argv.end());
    return all;
}

// The two sites, the STUN responder and the store on the internet, and the host program in site B
// once it has published its presence.
struct AwayWorld {
    NamespaceTopology topology;
    ThreadPool pool{2};
    std::unique_ptr<STUNResponder> stun;
    std::unique_ptr<InternetStore> store;
    HostHome home{1};
    std::string macID;
    std::string service;
    std::unique_ptr<Subprocess> host;

    explicit AwayWorld(NamespaceTopology::Translation translation)
        : topology("q21e" + std::to_string(getpid() % 1000), translation) {}

    void bringUp() {
        ASSERT_TRUE(topology.isUp()) << *topology.error();
        {
            NamespaceScope scope(topology.name("inet"));
            stun = std::make_unique<STUNResponder>(pool, 3478);
        }
        store = std::make_unique<InternetStore>(topology);
        ASSERT_FALSE(store->error) << *store->error;
        {
            auto defaults = UserDefaults::open(velvane::HostApplication::defaultsDomain, home.home / ".config/quorin");
            macID = DeviceIdentity::deviceID(*defaults);
            defaults->setValue("stunServers", Json::array({std::string(NamespaceTopology::serviceAddress) + ":3478"}));
        }
        service = "PGSERVICEFILE=" + store->serviceFile();
        host = std::make_unique<Subprocess>(inNamespace(
            topology.name("b"),
            {"-u", "DISPLAY", "-u", "XDG_RUNTIME_DIR", "-u", "PULSE_SERVER", "-u", "DBUS_SESSION_BUS_ADDRESS", "-u",
             "XDG_CONFIG_HOME", "-u", "XDG_DATA_HOME", "HOME=" + home.home.path().string(), "QUORIN_LOG_STDERR=1",
             service},
            {"bash", "-c", "exec \"$@\" 2>&1", "bash", QUORIN_HOST_PATH}));
        ASSERT_TRUE(host->waitForLine(
            [](const std::string& l) { return l.find("Remote access started") != std::string::npos; }, 60s));
        for (int i = 0; i < 200 && store->presences() == 0; ++i) std::this_thread::sleep_for(100ms);
        ASSERT_EQ(store->presences(), 1u) << "the host published no presence";
    }

    Subprocess::Result away(const std::string& identity, std::vector<std::string> extra) {
        std::vector<std::string> argv{OMBREL_CLIENT_PATH, "away", "--identity", identity, "--mac-id", macID,
                                      "--mac-key", home.macKey(), "--stun",
                                      std::string(NamespaceTopology::serviceAddress) + ":3478", "--punch-seconds",
                                      "10", "--timeout", "20"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        return Subprocess::run(inNamespace(topology.name("a"), {service}, argv), {}, 90s);
    }

    // Ends the host as the system would (SIGTERM); its exit status.
    Subprocess::Result stopHost() {
        auto pids = Subprocess::run({"ip", "netns", "pids", topology.name("b")}, {}, 10s);
        std::istringstream in(pids.out);
        for (std::string p; in >> p;) ::kill(std::stoi(p), SIGTERM);
        return host->finish(30s);
    }
};

bool namespacesUsable(std::string& reason) {
    if (auto r = NamespaceTopology::unavailableReason()) {
        reason = *r;
        return false;
    }
    if (!std::filesystem::exists(std::string(pgBin) + "/pg_ctl")) {
        reason = "no PostgreSQL 15 server binaries";
        return false;
    }
    return true;
}

TEST(RendezvousNamespaces, PhoneReachesTheHostThroughTheRendezvousAndAPunchedPath) {
    std::string reason;
    if (!namespacesUsable(reason)) GTEST_SKIP() << reason;
    AwayWorld world(NamespaceTopology::Translation::preserving);
    world.bringUp();
    if (HasFatalFailure()) return;

    // The trusted phone: the request wakes the host through NOTIFY (its 10 s of punching would
    // run out long before a 30 s poll in most runs), then the usual session.
    auto result = world.away(world.home.phoneKeys[0].string(),
                             {"--send", R"({"ping":{"id":7,"sentAt":42}})", "--expect", "2"});
    EXPECT_EQ(result.exitCode, 0) << result.out << result.err;
    auto lines = messageLines(result.out);
    ASSERT_EQ(lines.size(), 2u) << result.out << result.err;
    EXPECT_EQ(lines[0].rfind(R"({"sessionReady")", 0), 0u) << lines[0];
    EXPECT_EQ(lines[1], R"({"pong":{"id":7,"sentAt":42}})");

    // A phone the host does not trust gets a path but is refused in the handshake.
    auto stranger = world.away((world.home.home / "stranger.key").string(), {"--expect", "1"});
    EXPECT_EQ(stranger.exitCode, 1);
    EXPECT_NE(stranger.out.find("rejected"), std::string::npos) << stranger.out << stranger.err;

    // A presence the host has not renewed for 21 minutes: the host is taken for offline.
    world.store->admin->exec("UPDATE quorin_rendezvous.records SET modified_at = now() - interval '21 minutes' "
                             "WHERE type = 'MacPresence'");
    auto offline = world.away(world.home.phoneKeys[0].string(), {});
    EXPECT_EQ(offline.exitCode, 1);
    EXPECT_NE(offline.err.find("has not been seen"), std::string::npos) << offline.err;

    auto hostEnd = world.stopHost();
    EXPECT_EQ(hostEnd.exitCode, 0) << hostEnd.out;
}

TEST(RendezvousNamespaces, SymmetricTranslatorsLeaveNoPath) {
    std::string reason;
    if (!namespacesUsable(reason)) GTEST_SKIP() << reason;
    AwayWorld world(NamespaceTopology::Translation::symmetric);
    world.bringUp();
    if (HasFatalFailure()) return;
    auto result = world.away(world.home.phoneKeys[0].string(), {"--punch-seconds", "3"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("No network path"), std::string::npos) << result.out << result.err;
    // The phone deleted its request on the way out.
    auto left = world.store->admin->exec(
        "SELECT count(*) FROM quorin_rendezvous.records WHERE type = 'ConnectRequest'");
    ASSERT_TRUE(std::holds_alternative<PostgresConnection::Rows>(left));
    EXPECT_EQ(std::get<PostgresConnection::Rows>(left).values[0][0], std::optional<std::string>("0"));
    world.stopHost();
}

#endif

} // namespace
