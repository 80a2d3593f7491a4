/*
 * Runs control hosts that announce themselves over DNS-SD and checks, through the separate
 * avahi-browse program, what the network sees. Its output lines are split into fields, and only
 * resolved entries are matched. One test compares the announced port and id with the host's own
 * and checks that an unnamed host stays unannounced; the other makes two hosts compete for one
 * name. Both need a running avahi-daemon.
 */
#include "Ombrel/control/AvahiServiceAdvertiser.hpp"
#include "support/Subprocess.hpp"
#include "support/TestControlHost.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <string>

using namespace ombrel;
using namespace std::chrono_literals;

namespace {

// avahi-browse -p prints resolved services as
// =;<interface>;<protocol>;<name>;<type>;<domain>;<host>;<address>;<port>;<txt>
std::vector<std::string> fields(const std::string& line) {
    std::vector<std::string> parts;
    std::size_t start = 0, end;
    while ((end = line.find(';', start)) != std::string::npos) {
        parts.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    // The piece after the last separator is added here, so empty fields survive: "a;;b" gives "a",
    // "" and "b".
    parts.push_back(line.substr(start));
    return parts;
}

bool isResolved(const std::string& line, const std::string& name) {
    auto f = fields(line);
    // The size is tested first, which keeps the indexing in range for shorter lines.
    return f.size() == 10 && f[0] == "=" && f[3] == name && f[4] == "_wintrel._tcp";
}

} // namespace

TEST(ServiceAdvertising, ABrowserFindsTheNamedListenerWithItsIdAndNotTheUnnamedOne) {
    // The process id keeps runs at the same time from claiming each other's name.
    std::string name = "QuorinTest-" + std::to_string(getpid());
    TestControlHost named(TestControlHost::Options{0, name, nullptr});
    TestControlHost unnamed;

    Subprocess browser({"avahi-browse", "-rp", "_wintrel._tcp"});
    auto line = browser.waitForLine([&](const std::string& l) { return isResolved(l, name); }, 30s);
    ASSERT_TRUE(line) << "not found by DNS-SD; is avahi-daemon running?";
    auto f = fields(*line);
    EXPECT_EQ(f[8], std::to_string(named.port()));
    EXPECT_EQ(f[9], "\"id=" + named.device().id + "\"") << "the TXT record holds exactly the id";

    // With -t the browser exits after listing what it knows, so the output is complete enough to
    // look for an absence. The semicolons make the port match a whole field: 80 does not match
    // 8080.
    auto once = Subprocess::run({"avahi-browse", "-rpt", "_wintrel._tcp"});
    EXPECT_NE(once.out.find(";" + name + ";"), std::string::npos);
    EXPECT_EQ(once.out.find(";" + std::to_string(unnamed.port()) + ";"), std::string::npos);
}

TEST(ServiceAdvertising, ATakenNameIsReplacedByTheNextAlternative) {
    std::string name = "QuorinTwin-" + std::to_string(getpid());
    // The test keeps its own pointers to the advertisers so that it can ask each for its final
    // name later.
    auto first = std::make_shared<AvahiServiceAdvertiser>();
    auto second = std::make_shared<AvahiServiceAdvertiser>();
    TestControlHost a(TestControlHost::Options{0, name, first});
    TestControlHost b(TestControlHost::Options{0, name, second});

    Subprocess browser({"avahi-browse", "-rp", "_wintrel._tcp"});
    auto other = browser.waitForLine(
        [&](const std::string& l) {
            auto f = fields(l);
            // Accepts a name that extends the requested one, such as "QuorinTwin-42 #2" for
            // "QuorinTwin-42".
            return f.size() == 10 && f[0] == "=" && f[3] != name && f[3].rfind(name, 0) == 0;
        },
        30s);
    ASSERT_TRUE(other) << "the second listener was not announced under another name";
    std::vector<std::optional<std::string>> names{first->establishedName(), second->establishedName()};
    // Either host may win the original name, so both are searched.
    EXPECT_NE(std::find(names.begin(), names.end(), std::optional<std::string>(name)), names.end());
}
