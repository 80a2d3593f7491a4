#pragma once

#include "Ombrel/runtime/Logger.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velvane {

// Starting the host at login, as an XDG autostart entry. The file is the only truth: the state is
// read back from it whenever it may have changed, and nothing else is kept.
class LoginItem {
public:
    enum class State : std::uint8_t { off, on, needsApproval };

    // `file`: the autostart entry; `executable`: the program the entry starts.
    LoginItem(std::filesystem::path file, std::filesystem::path executable);

    // $XDG_CONFIG_HOME/autostart/<id>.desktop, with ~/.config when the variable is unset or not absolute.
    static std::filesystem::path defaultFile();

    State state() const { return state_; }
    void refresh();
    // Writes (atomically) or removes the entry, then refreshes; a failure is logged, not passed on.
    void setEnabled(bool enabled);

    // The entry's text for `executable`.
    static std::string entryText(const std::filesystem::path& executable);
    // One Exec argument, quoted for the Exec key and then escaped as a string value.
    static std::string execValue(std::string_view argument);
    // The arguments an Exec value stands for (string-value escapes, then quoting); none when malformed.
    static std::optional<std::vector<std::string>> execArguments(std::string_view value);

    static constexpr std::string_view entryName = "org.quorin.Velvane.desktop";

private:
    std::filesystem::path file_;
    std::filesystem::path executable_;
    State state_ = State::off;
    ombrel::Logger log_{std::string(ombrel::Logger::applicationName), "LoginItem"};
};

} // namespace velvane
