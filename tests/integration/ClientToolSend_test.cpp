/*
 * Sends files with the client tool to an in-process receiving host and checks the exit status,
 * both output streams and what arrives in the downloads folder. One run mixes a file whose name is
 * already taken, a missing file and an empty one, to show that a failure does not stop the files
 * after it. A second run names no file and must end as a usage error.
 */
#include "support/FileTransferPeers.hpp"
#include "support/ClientToolPath.hpp"
#include "support/Subprocess.hpp"
#include "support/TemporaryFolder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>

using namespace ombrel;
using namespace ombrel::testing;
using namespace std::chrono_literals;

namespace {

// A phone key file as the tool keeps it: 32 raw bytes, readable by its owner only.
void writeIdentity(const std::filesystem::path& path, const StaticIdentity& identity) {
    // O_EXCL makes the call fail if the file exists. An existing file would keep its own mode, and
    // 0600 would not apply.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const auto raw = identity.rawPrivateKey();
    // A short write counts as a failure too, since a cut key would be no key.
    ASSERT_EQ(::write(fd, raw.data(), raw.size()), static_cast<ssize_t>(raw.size()));
    ::close(fd);
}

} // namespace

TEST(ClientToolSend, SendsFilesIntoDownloadsAndReportsEach) {
    if (ombrel::testing::clientToolPath().empty()) GTEST_SKIP() << "ombrel-client is not part of this build";
    ASSERT_TRUE(std::filesystem::exists(ombrel::testing::clientToolPath())) << "build ombrel-client first: " << ombrel::testing::clientToolPath();

    TemporaryFolder folder{"client-send"};
    TemporaryFolder downloads{"client-send-downloads"};
    const auto identity = StaticIdentity::generate();
    writeIdentity(folder / "phone.key", identity);
    // The host is given the phone's public key at construction, so the identity has to exist
    // first.
    FileReceivingHost host(downloads.path(), Bytes(identity.publicKey().begin(), identity.publicKey().end()));
    // Sizes are printed in thousands of bytes, so 200'000 bytes must read "200 kB".
    writeFile(folder / "report.pdf", std::string(200'000, 'r'));
    writeFile(folder / "empty.txt", "");
    // This file takes the name first, so the arriving report has to become "report 2.pdf" and
    // leave it untouched.
    writeFile(downloads / "report.pdf", "already here");

    auto result = Subprocess::run({ombrel::testing::clientToolPath(), "send", "--identity", (folder / "phone.key").string(), "--host",
                                   "127.0.0.1", "--port", std::to_string(host.port()), "--mac-key",
                                   base64::encode(host.publicKey()), "--timeout", "20",
                                   (folder / "report.pdf").string(), (folder / "missing.bin").string(),
                                   (folder / "empty.txt").string()},
                                  {}, 60s);
    EXPECT_EQ(result.exitCode, 1) << result.out << result.err; // one file could not be read
    // The lines follow the order of the arguments, and the missing file between the two leaves
    // nothing on standard output.
    EXPECT_EQ(result.out, "sending report.pdf (200 kB)\nsaved report.pdf as report 2.pdf\n"
                          "sending empty.txt (Zero kB)\nsaved empty.txt as empty.txt\n");
    EXPECT_EQ(result.err, (folder / "missing.bin").string() + ": Couldn't read the file.\n");
    EXPECT_EQ(readFile(downloads / "report 2.pdf"), std::string(200'000, 'r'));
    EXPECT_EQ(readFile(downloads / "report.pdf"), "already here");
    EXPECT_TRUE(std::filesystem::exists(downloads / "empty.txt"));

    // Status 2 marks a wrong command line, unlike the 1 above for a file that failed.
    auto usage = Subprocess::run({ombrel::testing::clientToolPath(), "send", "--identity", (folder / "phone.key").string(), "--host",
                                  "127.0.0.1", "--mac-key", base64::encode(host.publicKey())});
    EXPECT_EQ(usage.exitCode, 2);
    EXPECT_NE(usage.err.find("send needs at least one FILE"), std::string::npos) << usage.err;
}
