#pragma once

#include "Velvane/server/CompanionServer.hpp"
#include "Velvane/system/LoginItem.hpp"

#include "Ombrel/runtime/Clock.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace velvane {

// What the panel shows, read from the host's models at one moment. Plain data, so that the
// decisions (status line, phone rows) are tested without widgets and the panel can be drawn from
// fakes.
struct MenuState {
    enum class Dot { green, yellow, red };

    struct StatusLine {
        std::string text;
        Dot dot = Dot::red;
        bool offersTryAgain = false;
        bool operator==(const StatusLine&) const = default;
    };

    struct PhoneRow {
        TrustedDevice device;
        std::string stateText;
        // The client a "Disconnect" ends; none when the phone is not connected (the row offers "Forget").
        std::optional<std::string> connectedClientID;
        bool operator==(const PhoneRow&) const = default;
    };

    StatusLine status;
    RemoteAccessHosting::Status remoteAccess = RemoteAccessHosting::Status::starting;
    bool screenRecording = false;
    bool accessibility = false;
    std::vector<PhoneRow> phones;
    bool largerTextWhileConnected = true;
    LoginItem::State login = LoginItem::State::off;
    bool updaterEnabled = false;
    bool canCheckForUpdates = false;
    bool hasPendingUpdate = false;

    bool showsPermissions() const { return !screenRecording || !accessibility; }
    bool operator==(const MenuState&) const = default;

    static StatusLine statusLine(const CompanionServer::Status& status, const std::string& macName);

    // The row of one paired phone: the first signed-in client whose key is the phone's decides it.
    // `lastPing` answers for a client id; `now` is the moment the row is drawn for.
    static PhoneRow phoneRow(const TrustedDevice& device, const std::vector<CompanionServer::Client>& clients,
                             const std::function<std::optional<ombrel::TimePoint>(const std::string&)>& lastPing,
                             ombrel::TimePoint now);

    // "5 seconds ago", "2 minutes ago": numeric, whole units, English.
    static std::string relativeAgo(ombrel::Duration age);

    static constexpr ombrel::Duration quietAfter = std::chrono::seconds(3);
};

} // namespace velvane
