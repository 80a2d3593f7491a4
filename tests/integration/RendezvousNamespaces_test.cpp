// The whole away-from-home road across two address translators: the host program in site B keeps
// its presence in a PostgreSQL rendezvous store on the "internet", reached over TLS with a verified
// certificate; the phone CLI in site A finds it there by its device id, posts a connect request,
// both punch a path, and the phone runs its control session over it.

#include "support/HostUnderTest.hpp"
#include "support/NetworkNamespaces.hpp"
#include "support/STUNResponder.hpp"
#include "support/InternetRendezvousStore.hpp"

#include "Ombrel/control/DeviceIdentity.hpp"
#include "Ombrel/runtime/ThreadPool.hpp"

#include <sys/stat.h>

#include <fstream>
#include <thread>

using namespace ombrel;
using namespace ombrel::testing;
using namespace std::chrono_literals;

namespace {

#if defined(QUORIN_HOST_PATH) && defined(OMBREL_CLIENT_PATH)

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
    std::unique_ptr<InternetRendezvousStore> store;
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
        store = std::make_unique<InternetRendezvousStore>(topology);
        ASSERT_FALSE(store->error) << *store->error;
        {
            auto defaults = UserDefaults::open(velvane::HostApplication::defaultsDomain, home.home / ".config/quorin");
            macID = DeviceIdentity::deviceID(*defaults);
            defaults->setValue("stunServers", Json::array({std::string(NamespaceTopology::serviceAddress) + ":3478"}));
        }
        service = "PGSERVICEFILE=" + store->serviceFile();
        // The test display and sound server, when there are, reach into the namespace through their
        // socket files, so the host has a screen and sound to send.
        host = std::make_unique<Subprocess>(inNamespace(
            topology.name("b"),
            {"-u", "XDG_RUNTIME_DIR", "-u", "DBUS_SESSION_BUS_ADDRESS", "-u", "XDG_CONFIG_HOME", "-u", "XDG_DATA_HOME",
             "HOME=" + home.home.path().string(), "QUORIN_LOG_STDERR=1", service},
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
    if (!std::filesystem::exists(std::string(InternetRendezvousStore::serverBinaries) + "/pg_ctl")) {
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

    // A file of 1 MB over the same road.
    writeFile(world.home.home / "large.bin", std::string(1 << 20, 'q'));
    auto sent = Subprocess::run(
        inNamespace(world.topology.name("a"), {world.service},
                    {OMBREL_CLIENT_PATH, "send", "--identity", world.home.phoneKeys[0].string(), "--mac-id",
                     world.macID, "--mac-key", world.home.macKey(), "--stun",
                     std::string(NamespaceTopology::serviceAddress) + ":3478", "--punch-seconds", "10", "--timeout",
                     "30", (world.home.home / "large.bin").string()}),
        {}, 90s);
    EXPECT_EQ(sent.exitCode, 0) << sent.out << sent.err;
    EXPECT_EQ(readFile(world.home.home / "Downloads" / "large.bin"), std::string(1 << 20, 'q'));

    // The screen and the sound over the punched path's endpoint.
    if (std::getenv("DISPLAY") && std::getenv("PULSE_SERVER")) {
        auto media = Subprocess::run(
            inNamespace(world.topology.name("a"), {world.service},
                        {OMBREL_CLIENT_PATH, "media", "--identity", world.home.phoneKeys[0].string(), "--mac-id",
                         world.macID, "--mac-key", world.home.macKey(), "--stun",
                         std::string(NamespaceTopology::serviceAddress) + ":3478", "--punch-seconds", "10",
                         "--timeout", "30", "--seconds", "8", "--frames", "2", "--audio",
                         (world.home.home / "sound.wav").string()}),
            {}, 90s);
        EXPECT_EQ(media.exitCode, 0) << media.out << media.err;
        std::smatch counts;
        ASSERT_TRUE(std::regex_search(media.out, counts,
                                      std::regex(R"(media: ([0-9]+) frames \(([0-9]+) keyframes\).* ([0-9]+) audio packets)")))
            << media.out << media.err;
        EXPECT_GE(std::stoi(counts[2]), 1) << media.out;
        EXPECT_GT(std::stoi(counts[3]), 0) << media.out;
    }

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
