/*
 * Runs the client tool as a child process against an in-process host and checks exit status,
 * printed lines and the identity file it creates. Each test gets its own host and folder, so keys
 * and trusted phones do not carry over. The tests cover pairing followed by a second connection, a
 * table of refusals and bad input, and the escaping of text sent by the host. Status 0 stands for
 * success, 1 for a refused or failed run and 2 for wrong arguments.
 */
#include "support/Subprocess.hpp"
#include "support/TemporaryFolder.hpp"
#include "support/TestControlHost.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

using namespace ombrel;
using namespace std::chrono_literals;

namespace {

// An empty path means the tool was not built, and SetUp then skips the test.
std::string toolPath() {
#ifdef OMBREL_CLIENT_PATH
    return OMBREL_CLIENT_PATH;
#else
    return {};
#endif
}

// Splits at line breaks and drops whatever follows the last one: "a\nb" gives only "a", and a text
// without a line break gives an empty list. Check for that before calling back().
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::size_t start = 0, end;
    while ((end = text.find('\n', start)) != std::string::npos) {
        result.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return result;
}

class ClientTool : public ::testing::Test {
protected:
    void SetUp() override {
        if (toolPath().empty()) GTEST_SKIP() << "ombrel-client is not part of this build";
        ASSERT_TRUE(std::filesystem::exists(toolPath())) << "build ombrel-client first: " << toolPath();
    }

    Subprocess::Result tool(std::vector<std::string> words, std::string input = {}) {
        words.insert(words.begin(), toolPath());
        return Subprocess::run(std::move(words), std::move(input), 60s);
    }
    // The port is read from the fixture's host, so these words lead to that host whatever key is
    // passed.
    std::vector<std::string> connectWords(const std::filesystem::path& identity, const std::string& key) {
        return {"connect", "--identity", identity.string(), "--host", "127.0.0.1", "--port",
                std::to_string(host.port()), "--mac-key", key, "--timeout", "20"};
    }

    TestControlHost host;
    ombrel::testing::TemporaryFolder folder{"ombrel-client-test"};
};

} // namespace

TEST_F(ClientTool, PairsThroughALinkThenConnectsWithThePrintedKey) {
    auto identity = folder / "phone.key";
    // The link arrives on standard input. The tool sends a ping and expects one message, so the
    // pong has to be printed before "closed".
    auto paired = tool({"pair", "--identity", identity.string(), "--link-file", "-", "--send",
                        R"({"ping":{"id":7,"sentAt":42}})", "--expect", "1", "--timeout", "20"},
                       host.beginPairing() + "\n");
    ASSERT_EQ(paired.exitCode, 0) << paired.out << paired.err;
    std::string key = base64::encode(host.publicKey());
    EXPECT_EQ(lines(paired.out), (std::vector<std::string>{"ready Test Host id=" + host.device().id + " key=" + key,
                                                            R"(message {"pong":{"id":7,"sentAt":42}})", "closed"}));
    struct stat info {};
    ASSERT_EQ(stat(identity.c_str(), &info), 0);
    // The mask drops the file type bits and leaves the permissions: the tool itself must have made
    // the key readable by its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_size, 32);

    // The words are built in a lambda called on the spot, because the extra option has to be added
    // to the list that connectWords returns.
    auto again = tool([&] {
        auto words = connectWords(identity, key);
        words.insert(words.end(), {"--send", R"({"leaving":{}})"});
        return words;
    }());
    ASSERT_EQ(again.exitCode, 0) << again.out << again.err;
    EXPECT_EQ(lines(again.out).back(), "closed");
    // The tool may end before the host has recorded its last message, hence the wait.
    EXPECT_TRUE(host.messages().waitUntil([](const auto& messages) {
        return std::find(messages.begin(), messages.end(), ControlMessage(ControlMessage::Leaving{})) != messages.end();
    }));
    // One peer comes from the pairing run and one from the second connection.
    EXPECT_EQ(host.readyPeers().size(), 2u);
}

TEST_F(ClientTool, RefusalsAndBadInputEndWithAClearLineAndStatus) {
    std::string key = base64::encode(host.publicKey());
    // No file is written for this path. The tool makes a key there itself, and the host does not
    // know it.
    auto stranger = folder / "stranger.key";
    auto exposed = folder / "exposed.key";
    {
        std::ofstream file(exposed, std::ios::binary);
        // The content has the right length of 32 bytes, so only the file's mode can be the reason
        // for the refusal.
        file << std::string(32, 'k');
    }
    std::filesystem::permissions(exposed, std::filesystem::perms(0644));
    auto linkFile = folder / "link.txt";
    {
        std::ofstream file(linkFile);
        file << "wintrel://pair?d=bm90IGFuIGludml0ZQ\n";
    }
    // A host that lived for a moment supplies a port that was free and has no listener once the
    // block ends, so connecting to it is refused.
    std::uint16_t closedPort;
    {
        TestControlHost gone;
        closedPort = gone.port();
    }
    // The key has the right length, so it passes as a key and fails only when compared with the
    // host's.
    auto otherKey = base64::encode(Bytes(32, 9));
    // A phone the host knows, so that only the Mac's key can be wrong.
    auto trusted = folder / "trusted.key";
    {
        auto identity = StaticIdentity::generate();
        std::ofstream file(trusted, std::ios::binary);
        file.write(reinterpret_cast<const char*>(identity.rawPrivateKey().data()), 32);
        host.trust(Bytes(identity.publicKey().begin(), identity.publicKey().end()));
    }
    // A new stream file gets the default mode, which usually lets others read it. Without this
    // line the case could end at the mode check and never reach the wrong Mac key.
    std::filesystem::permissions(trusted, std::filesystem::perms(0600));

    // One run of the tool and what it must end with. An empty outLast or errPart leaves that
    // stream unchecked.
    struct Case {
        const char* name;
        std::vector<std::string> words;
        int status;
        std::string outLast; // the last line of standard output, when any
        std::string errPart; // a part of standard error, when any
    };
    std::vector<Case> cases{
        {"an unknown phone", connectWords(stranger, key), 1, "rejected: Not trusted.", ""},
        {"another Mac key", connectWords(trusted, otherKey), 1,
         "rejected: This Mac's identity doesn't match the one you paired with. Pair it again.", ""},
        {"an identity file others can read", connectWords(exposed, key), 1, "", "accessible to others"},
        {"a broken pairing link", {"pair", "--identity", stranger.string(), "--link-file", linkFile.string()}, 1, "",
         "not a valid pairing link"},
        {"a message that is not one", [&] {
             auto words = connectWords(stranger, key);
             words.insert(words.end(), {"--send", R"({"nosuch":{}})"});
             return words;
         }(),
         2, "", "--send"},
        {"nothing listening",
         {"connect", "--identity", stranger.string(), "--host", "127.0.0.1", "--port", std::to_string(closedPort),
          "--mac-key", key},
         1, "closed: Connection refused", ""},
        {"an unknown command", {"frobnicate"}, 2, "", "unknown command"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = tool(c.words);
        EXPECT_EQ(result.exitCode, c.status) << result.out << result.err;
        if (!c.outLast.empty()) {
            auto out = lines(result.out);
            // Stops here when nothing was printed, since back() on an empty list is undefined.
            ASSERT_FALSE(out.empty()) << result.err;
            EXPECT_EQ(out.back(), c.outLast);
        }
        if (!c.errPart.empty()) {
            EXPECT_NE(result.err.find(c.errPart), std::string::npos) << result.err;
        }
    }
    // None of the refused runs may have got as far as a ready connection on the fixture's host.
    EXPECT_TRUE(host.readyPeers().snapshot().empty());
}

// The refusal of a host that has not proved who it is reaches the terminal with its control and
// bidirectional characters shown as escapes, not acted on.
TEST_F(ClientTool, AHostileRefusalIsPrintedWithItsControlCharactersEscaped) {
    TestControlHost::Options options;
    // The text holds a terminal title sequence, a line break, two bidirectional controls, a
    // backslash and a control character above 0x7F. The accented letter is there to show that
    // ordinary non-ASCII text is left alone.
    options.refusalText = "No\x1b]0;owned\x07\r\nsecond line \u202Eevil\u2066 caf\u00e9 \\ \x7f\u009b";
    TestControlHost hostile(options);
    auto result = tool({"connect", "--identity", (folder / "phone.key").string(), "--host", "127.0.0.1", "--port",
                        std::to_string(hostile.port()), "--mac-key", base64::encode(hostile.publicKey()),
                        "--timeout", "20"});
    EXPECT_EQ(result.exitCode, 1) << result.err;
    // Comparing the whole list also proves that the host's line break did not start a second line.
    // The backslash is doubled, so that one sent by the host cannot pass for an escape written by
    // the tool.
    EXPECT_EQ(lines(result.out), std::vector<std::string>{
                                     "rejected: No\\u{001B}]0;owned\\u{0007}\\r\\nsecond line \\u{202E}evil\\u{2066} "
                                     "caf\u00e9 \\\\ \\u{007F}\\u{009B}"});
}
