#include "Velvane/platform/linux/LibsecretStore.hpp"
#include "Velvane/platform/linux/SecretStores.hpp"
#include "Velvane/trust/MacIdentity.hpp"

#include "support/Subprocess.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

using namespace velvane;

namespace {

bool found(const char* program) {
    return ombrel::Subprocess::run({"sh", "-c", std::string("command -v ") + program}).exitCode == 0;
}

// A private session bus with a throwaway keyring, unlocked with an empty password. The process's
// environment points at them for the rest of this test process (each test runs in its own).
TEST(SecretService, StoresAndReadsTheIdentityKeyInAPrivateKeyring) {
    if (!found("dbus-daemon") || !found("gnome-keyring-daemon"))
        GTEST_SKIP() << "needs dbus-daemon and gnome-keyring-daemon";
    ombrel::testing::TemporaryFolder home("quorin-keyring");
    ::chmod(home.path().c_str(), 0700);
    for (const char* sub : {"data", "config", "cache"}) std::filesystem::create_directory(home / sub);
    ::setenv("HOME", home.path().c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);

    // A bus without activatable services, so that only the keyring started below can answer.
    ombrel::testing::writeFile(home / "bus.conf",
                               "<busconfig><type>session</type><listen>unix:path=" + (home / "bus").string() +
                                   "</listen><auth>EXTERNAL</auth><servicedir>" + (home / "cache").string() +
                                   "</servicedir><policy context=\"default\"><allow send_destination=\"*\" "
                                   "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy>"
                                   "</busconfig>");
    ombrel::Subprocess bus({"dbus-daemon", "--config-file=" + (home / "bus.conf").string(), "--nofork",
                            "--print-address=1"});
    const auto address = bus.waitForLine([](const std::string& line) { return line.starts_with("unix:"); },
                                         std::chrono::seconds(5));
    ASSERT_TRUE(address) << "the session bus did not start";
    ::setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1);
    EXPECT_FALSE(SecretStores::secretServiceAnswers()) << "nothing serves secrets yet";

    ombrel::Subprocess keyring({"gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"}, "\n");
    bool up = false;
    for (int i = 0; i < 100 && !up; ++i) {
        up = SecretStores::secretServiceAnswers();
        if (!up) std::this_thread::sleep_for(std::chrono::milliseconds(50)); // waiting for a process, not for time
    }
    ASSERT_TRUE(up) << "the keyring did not appear on the session bus";

    auto chosen = SecretStores::make(std::string(MacIdentity::defaultService));
    EXPECT_EQ(chosen->description(), "Secret Service");
    EXPECT_EQ(chosen->load("nothing-here"), std::nullopt);

    const auto first = MacIdentity::loadOrCreate(*chosen);
    LibsecretStore again{std::string(MacIdentity::defaultService)};
    EXPECT_EQ(MacIdentity::loadOrCreate(again), first);
    // Another service's item of the same account is another item.
    LibsecretStore other("org.quorin.Other");
    EXPECT_EQ(other.load(MacIdentity::account), std::nullopt);

    // Replacing keeps one item.
    again.store("probe", ombrel::Bytes{1, 2, 3});
    again.store("probe", ombrel::Bytes{4, 5});
    EXPECT_EQ(again.load("probe"), (ombrel::SecretBytes{4, 5}));
}

} // namespace
