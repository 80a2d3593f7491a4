// The display list as phones see it: choosing a display, telling a phone about its display, and
// bringing every phone up to date when the list or a display's mode changes.

#include "Velvane/server/CompanionServer.hpp"

#include <algorithm>

namespace velvane {
namespace {

// Keeps the server's copy of the display list and each client's displayID in step, then tells the
// phones concerned. A change of display runs in a fixed order: set the id, stop the streamer,
// reconcile the scaling, send DisplayChanged, which also restarts the video.
// reconcileDisplayScaling may itself call refreshDisplays and so notify phones already, which is
// why its returned set is checked before sending again.
const ombrel::DisplayInfo* findDisplay(const std::vector<ombrel::DisplayInfo>& list, std::uint32_t id) {
    auto it = std::find_if(list.begin(), list.end(), [&](const ombrel::DisplayInfo& d) { return d.id == id; });
    return it == list.end() ? nullptr : &*it;
}

} // namespace

// Falls back to the first entry when no display is flagged main, and to 0 when the list is empty.
std::uint32_t CompanionServer::mainDisplayID() const {
    for (const auto& display : displays_) {
        if (display.isMain) return display.id;
    }
    return displays_.empty() ? 0 : displays_.front().id;
}

bool CompanionServer::readDisplays() {
    auto list = macSystem_.displays();
    if (list == displays_) return false;
    displays_ = std::move(list);
    notify(Property::displays);
    return true;
}

void CompanionServer::selectDisplay(std::uint32_t displayID, std::size_t index) {
    if (!findDisplay(displays_, displayID)) return;
    const std::string id = clients_[index].id;
    const std::uint32_t old = clients_[index].displayID;
    clients_[index].displayID = displayID;
    services_.injector->setDisplayID(displayID);
    stopStreamer(clients_[index]);
    std::set<std::uint32_t> restoreNow;
    if (old != displayID) restoreNow.insert(old);
    const auto affected = reconcileDisplayScaling(restoreNow);
    // A display in this set was already handled by refreshDisplays inside the reconcile; sending
    // again would restart the stream twice.
    if (affected.count(displayID)) return;
    if (auto at = indexOf(id)) sendDisplayChanged(displayID, *at);
}

void CompanionServer::sendDisplayChanged(std::uint32_t displayID, std::size_t index) {
    const auto* display = findDisplay(displays_, displayID);
    if (!display) return;
    Client& client = clients_[index];
    client.connection->send(ombrel::ControlMessage::DisplayChanged{*display});
    // stopStreamer leaves isStreaming set, so a phone that was watching gets its video back here
    // with its last request.
    if (client.isStreaming && client.videoRequest) startStreaming(index, *client.videoRequest);
}

void CompanionServer::refreshDisplays(const std::set<std::uint32_t>& changed) {
    auto list = macSystem_.displays();
    const bool listChanged = list != displays_;
    if (!listChanged && changed.empty()) return;
    if (listChanged) services_.displayScaler->clearFailures();
    const auto old = displays_;
    displays_ = std::move(list);
    notify(Property::displays);

    std::vector<std::string> moved;
    for (std::size_t i = 0; i < clients_.size(); ++i) {
        Client& client = clients_[i];
        if (!client.isSignedIn()) continue;
        if (listChanged) client.connection->send(ombrel::ControlMessage::Displays{displays_});
        const std::uint32_t x = client.displayID;
        const auto* before = findDisplay(old, x);
        // With no displays the phone keeps its old id. Once that display returns, before is null
        // and the phone is told.
        if (displays_.empty()) continue;
        if (const auto* now = findDisplay(displays_, x)) {
            // Equal info is not enough to skip: if display 5 looks the same but changed holds 5,
            // its streams were stopped and need this restart.
            if (!(before && *before == *now && !changed.count(x))) sendDisplayChanged(x, i);
            continue;
        }
        const ombrel::DisplayInfo* replacement = nullptr;
        for (const auto& display : displays_) {
            if (display.isMain) {
                replacement = &display;
                break;
            }
        }
        if (!replacement) replacement = &displays_.front();
        clients_[i].displayID = replacement->id;
        services_.injector->setDisplayID(replacement->id);
        stopStreamer(clients_[i]);
        moved.push_back(clients_[i].id);
    }

    // A call from reconcileDisplayScaling passes a non-empty changed, so it reconciles again only
    // if a phone moved; this keeps the two methods from calling each other endlessly.
    if (!moved.empty() || (listChanged && changed.empty())) {
        const auto affected = reconcileDisplayScaling({});
        for (const auto& id : moved) {
            auto at = indexOf(id);
            if (at && !affected.count(clients_[*at].displayID)) sendDisplayChanged(clients_[*at].displayID, *at);
        }
    }
}

} // namespace velvane
