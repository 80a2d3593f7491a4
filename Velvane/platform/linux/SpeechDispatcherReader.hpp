#pragma once

#include "Velvane/platform/ScreenReader.hpp"

#include <filesystem>
#include <string>

namespace velvane {

// Announcements through speech-dispatcher's socket (SSIP). Only a service that already listens is
// used: connecting to the socket is the test, so no speech service is ever started for an
// announcement.
class SpeechDispatcherReader final : public ScreenReader {
public:
    // The socket speech-dispatcher listens on for this user (SPEECHD_ADDRESS's unix_socket, else
    // $XDG_RUNTIME_DIR/speech-dispatcher/speechd.sock).
    static std::filesystem::path defaultSocket();

    explicit SpeechDispatcherReader(std::filesystem::path socket = defaultSocket()) : socket_(std::move(socket)) {}

    bool isRunning() override;
    void speak(std::string_view text) override;

    // The commands that speak `text`: its lines CR LF terminated, a leading dot doubled, then the end mark.
    static std::string commands(std::string_view text);

private:
    int connectSocket() const;
    std::filesystem::path socket_;
};

} // namespace velvane
