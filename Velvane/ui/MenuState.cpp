/*
 * Turns the server's status and client list into the texts and flags the panel draws. Nothing here
 * reads a clock: the caller passes in the time, and phoneRow() hands the resulting age to
 * relativeAgo().
 */
#include "Velvane/ui/MenuState.hpp"

#include "Velvane/ui/MenuTexts.hpp"

#include <algorithm>

namespace velvane {

// std::visit needs an overload for each alternative, so a new status will not compile until it has
// a line here. Only Failed offers a retry.
MenuState::StatusLine MenuState::statusLine(const CompanionServer::Status& status, const std::string& macName) {
    struct Visitor {
        const std::string& name;
        StatusLine operator()(const CompanionServer::Advertising& a) const {
            return {texts::fill(texts::visibleAs, {name, std::to_string(a.port)}), Dot::green, false};
        }
        StatusLine operator()(const CompanionServer::Failed& f) const {
            return {texts::fill(texts::notVisible, {f.message}), Dot::red, true};
        }
        StatusLine operator()(const CompanionServer::Stopped&) const { return {std::string(texts::stopped), Dot::red, false}; }
        StatusLine operator()(const CompanionServer::Starting&) const {
            return {std::string(texts::starting), Dot::yellow, false};
        }
    };
    return std::visit(Visitor{macName}, status);
}

MenuState::PhoneRow MenuState::phoneRow(
    const TrustedDevice& device, const std::vector<CompanionServer::Client>& clients,
    const std::function<std::optional<ombrel::TimePoint>(const std::string&)>& lastPing, ombrel::TimePoint now) {
    PhoneRow row{device, std::string(texts::notConnected), std::nullopt};
    auto it = std::find_if(clients.begin(), clients.end(), [&](const CompanionServer::Client& c) {
        return c.peer && c.peer->staticKey == device.publicKey;
    });
    if (it == clients.end()) return row;
    row.connectedClientID = it->id;
    if (it->isStreaming) {
        row.stateText = texts::viewingYourScreen;
        return row;
    }
    // Streaming has already returned, so ping age matters only for an idle client. A ping 2
    // seconds old gives “Connected”, one exactly 3 seconds old “Last seen 3 seconds ago”; an
    // unknown ping counts as connected.
    const auto ping = lastPing ? lastPing(it->id) : std::nullopt;
    if (ping && now - *ping >= quietAfter) {
        row.stateText = texts::fill(texts::lastSeen, {relativeAgo(now - *ping)});
    } else {
        row.stateText = texts::connected;
    }
    return row;
}

std::string MenuState::relativeAgo(ombrel::Duration age) {
    using namespace std::chrono;
    // A ping later than now would give a negative age, which is clamped to 0. Units are cut, not
    // rounded: 119 seconds gives “1 minute ago”, and 0 falls through to “0 seconds ago”.
    const auto s = std::max<long long>(0, duration_cast<seconds>(age).count());
    struct Unit {
        long long size;
        const char* name;
    };
    static constexpr Unit units[] = {{86400, "day"}, {3600, "hour"}, {60, "minute"}, {1, "second"}};
    for (const auto& unit : units) {
        if (s >= unit.size || unit.size == 1) {
            const auto n = s / unit.size;
            return std::to_string(n) + " " + unit.name + (n == 1 ? "" : "s") + " ago";
        }
    }
    return {};
}

} // namespace velvane
