/*
 * Checks the text sent to the speech service and when it is sent. The first test compares the
 * command sequence itself; the second plays the service on a Unix socket in a temporary folder,
 * first absent and then listening. Client and service share one thread there, which works because
 * a connection completes in the listen queue before it is accepted.
 */
#include "Velvane/platform/linux/SpeechDispatcherReader.hpp"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

namespace velvane {
namespace {

namespace fs = std::filesystem;

TEST(SpeechDispatcherReader, CommandsEndTheTextSafelyWhateverItHolds) {
    EXPECT_EQ(SpeechDispatcherReader::commands("Pair Your iPhone, page 4 of 5"),
              "SET SELF CLIENT_NAME user:quorin:announce\r\nSET SELF PRIORITY important\r\nSPEAK\r\n"
              "Pair Your iPhone, page 4 of 5\r\n.\r\nQUIT\r\n");
    // A line made of a dot would end the message early; a stray QUIT line must stay text.
    const auto tricky = SpeechDispatcherReader::commands("one\n.\r\n..two\nQUIT");
    // Lines that start with a dot gain another one, so "." becomes ".." and "..two" becomes
    // "...two". Both kinds of line ending become CR LF. The first QUIT stands before the closing
    // dot and is therefore still text.
    EXPECT_NE(tricky.find("SPEAK\r\none\r\n..\r\n...two\r\nQUIT\r\n.\r\nQUIT\r\n"), std::string::npos) << tricky;
}

TEST(SpeechDispatcherReader, UsesOnlyAServiceThatAlreadyListens) {
    // mkdtemp replaces the X characters in place, so it needs a writable string.
    std::string pattern = (fs::temp_directory_path() / "speechd-XXXXXX").string();
    const fs::path dir = ::mkdtemp(pattern.data());
    const auto path = dir / "speechd.sock";
    SpeechDispatcherReader reader(path);
    EXPECT_FALSE(reader.isRunning());
    reader.speak("nobody listens"); // no service: nothing happens, nothing is started

    const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, path.c_str());
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    EXPECT_TRUE(reader.isRunning());
    // isRunning leaves a connection in the queue. It is taken out here, or the next accept would
    // return it instead of the one made by speak.
    const int probe = ::accept(listener, nullptr, nullptr);
    ::close(probe);

    reader.speak("Accessibility allowed");
    const int client = ::accept(listener, nullptr, nullptr);
    std::string received;
    char buffer[512];
    // Reads until the other side closes, so the test also depends on speak closing its connection.
    for (ssize_t n; (n = ::read(client, buffer, sizeof buffer)) > 0;) received.append(buffer, static_cast<std::size_t>(n));
    EXPECT_EQ(received, SpeechDispatcherReader::commands("Accessibility allowed"));
    ::close(client);
    ::close(listener);
    fs::remove_all(dir);
}

} // namespace
} // namespace velvane
