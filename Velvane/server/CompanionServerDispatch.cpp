// What the server does with each control message of a signed-in phone.

#include "Velvane/server/CompanionServer.hpp"
#include "Velvane/server/ServerTexts.hpp"

#include "Ombrel/files/FileTransfer.hpp"
#include "Ombrel/models/AppPaging.hpp"

#include <algorithm>

namespace velvane {
namespace {

// Written just before a receiver is made, once an offer has passed each refusal, so a refused
// offer never sets it.
constexpr std::string_view usedFileStagingKey = "usedFileStaging";

// Joins the visitor lambdas into one callable. The using line puts their call operators in one
// overload set, where an exact match such as Ping beats the catch-all taking const auto&.
template <class... F>
struct Overloaded : F... {
    using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Out-of-range requests are pulled to the nearest limit, not refused: fps 0 becomes 1, fps 240
// becomes 120, maxDimension 100 becomes 320.
ombrel::VideoRequest clamped(ombrel::VideoRequest request) {
    request.maxDimension = std::clamp<std::int64_t>(request.maxDimension, 320, 6144);
    request.fps = std::clamp<std::int64_t>(request.fps, 1, 120);
    request.bitrate = std::clamp<std::int64_t>(request.bitrate, 500'000, 100'000'000);
    return request;
}

} // namespace

void CompanionServer::cancelPendingDisconnectAction() {
    pendingDisconnectAction_.cancel();
    pendingDisconnectAction_ = {};
}

void CompanionServer::handleMessage(const ombrel::ControlMessage& message, std::size_t index) {
    using M = ombrel::ControlMessage;
    // The id and connection are copies, so they stay usable if a handler below changes clients_;
    // index carries no such promise.
    const std::string id = clients_[index].id;
    const auto connection = clients_[index].connection;
    const auto now = mainQueue_->now();

    // A first message creates the record with no ping; later ones keep lastPingAt. Any message
    // counts as a sign of life, not just a ping.
    auto& entry = liveness_.try_emplace(id, Liveness{std::nullopt, now, false}).first->second;
    entry.lastMessageAt = now;
    entry.inputReleasedForSilence = false;
    if (inputOwner_ == id) services_.injector->setLastHeardAt(now);

    std::visit(
        Overloaded{
            [&](const M::Ping& ping) {
                liveness_[id].lastPingAt = now;
                // Id and sentAt go back unchanged, so the phone can work out the round trip by its
                // own clock.
                connection->send(M::Pong{ping.id, ping.sentAt});
            },
            [&](const M::StartVideo& start) {
                // StopVideo clears isStreaming but leaves this set, so a phone that paused its
                // video still holds off another's lock or sleep in runDisconnectAction.
                clients_[index].hasStartedVideo = true;
                cancelPendingDisconnectAction();
                const auto request = clamped(start.request);
                clients_[index].videoRequest = request;
                clients_[index].isStreaming = true;
                const auto affected = reconcileDisplayScaling({});
                // The client is looked up again because reconciling may have changed clients_. If
                // its display is 5 and the returned set holds 5, the stream is not started here;
                // if the set holds only 7, it is.
                auto at = indexOf(id);
                if (at && !affected.count(clients_[*at].displayID)) startStreaming(*at, request);
            },
            [&](const M::StopVideo&) {
                // Only the input owner's stop releases keys and buttons; otherwise one phone
                // stopping its video would let go of what another is holding.
                if (inputOwner_ == id) services_.injector->releaseAll();
                stopStreamer(clients_[index]);
                clients_[index].isStreaming = false;
                reconcileDisplayScaling({});
            },
            [&](const M::RequestKeyframe&) {
                if (clients_[index].streamer) clients_[index].streamer->requestKeyframe();
            },
            [&](const M::Input& input) { handleInput(input.event, index); },
            [&](const M::SelectDisplay& select) { selectDisplay(select.id, index); },
            [&](const M::Preferences& preferences) {
                clients_[index].preferences = preferences.preferences;
                // Turning a live session off later does not bring back an action cancelled here.
                if (preferences.preferences.liveSession == true) cancelPendingDisconnectAction();
                updateSessionServices();
            },
            [&](const M::StartAudio&) { startAudio(index); },
            [&](const M::StopAudio&) { stopAudio(clients_[index]); },
            [&](const M::Command& command) {
                if (command.command == ombrel::MacCommand::lockScreen) {
                    lockScreen();
                } else {
                    // Every command but lockScreen lands here and sleeps the machine, so a new
                    // MacCommand value needs its own branch. The flag is set before sleepNow
                    // because the sleep can end this session.
                    clients_[index].suppressDisconnectAction = true;
                    cancelPendingDisconnectAction();
                    sleepNow();
                }
            },
            [&](const M::Leaving&) { clients_[index].isLeaving = true; },
            [&](const M::FileOffer& offer) { receiveFileOffer(offer.offer, index); },
            [&](const M::FileChunk& chunk) {
                auto& receivers = clients_[index].receivers;
                // Chunks with no matching receiver, such as those still arriving after a refusal
                // or a cancel, are dropped without a reply.
                if (auto it = receivers.find(chunk.id); it != receivers.end()) it->second->write(chunk.offset, chunk.data);
            },
            [&](const M::FileEnd& end) {
                auto& receivers = clients_[index].receivers;
                // The receiver stays in the map, and counts towards the limit, until its event
                // reaches fileReceiverFinished.
                if (auto it = receivers.find(end.id); it != receivers.end()) it->second->finish();
            },
            [&](const M::FileCancel& cancel) {
                auto& receivers = clients_[index].receivers;
                if (auto it = receivers.find(cancel.id); it != receivers.end()) {
                    // This copy keeps the receiver alive, since erasing drops the map's reference
                    // and invalidates the iterator.
                    auto receiver = it->second;
                    receivers.erase(it);
                    receiver->cancel();
                }
            },
            [&](const M::ListApps&) {
                std::weak_ptr<CompanionServer> weak = weak_from_this();
                // The answer may come after the phone has gone, so it carries the id, which
                // sendAppList looks up afresh.
                services_.appCatalog->load([weak, id](std::vector<AppCataloging::Entry> entries) {
                    if (auto self = weak.lock()) self->sendAppList(entries, id);
                });
            },
            [&](const M::LaunchApp& launch) { launchApp(launch.bundleID, index); },
            [&](const M::Clipboard& clipboard) { services_.clipboard->write(clipboard.content); },
            // The host's own messages: signs of life and nothing more.
            [&](const auto&) {},
        },
        static_cast<const M::variant&>(message));
}

void CompanionServer::handleInput(const ombrel::InputEvent& event, std::size_t index) {
    const Client& client = clients_[index];
    if (inputOwner_ != client.id) {
        // A key or button one phone holds is never left pressed under another phone's input.
        services_.injector->releaseAll();
        inputOwner_ = client.id;
    }
    // Set for each event, because the injector is shared and the client's display may have changed
    // since the last one.
    services_.injector->setDisplayID(client.displayID);
    services_.injector->handle(event);
}

void CompanionServer::receiveFileOffer(const ombrel::FileOffer& offer, std::size_t index) {
    Client& client = clients_[index];
    auto refuse = [&](std::string reason) {
        client.connection->send(ombrel::ControlMessage::FileFailed{offer.id, std::move(reason)});
    };
    // Refusing an id already in use also keeps the assignment below from replacing a running
    // receiver.
    if (client.receivers.count(offer.id)) return refuse(std::string(ServerTexts::transferAlreadyRunning));
    if (client.receivers.size() >= static_cast<std::size_t>(ombrel::FileTransfer::maxConcurrentFiles)) {
        return refuse(ServerTexts::alreadyReceiving(ombrel::FileTransfer::maxConcurrentFiles));
    }
    auto folder = downloadsFolder_();
    if (!folder) return refuse(std::string(ServerTexts::noDownloadsFolder));

    defaults_->setBoolean(usedFileStagingKey, true);
    // Held weakly so that a running transfer does not keep a closed connection alive; its messages
    // are then dropped.
    std::weak_ptr<ombrel::ControlConnection> weakConnection = client.connection;
    auto receiver = ombrel::FileReceiver::make(
        offer, *folder, &ombrel::FileReceiver::volumeFreeSpace,
        [weakConnection](const ombrel::ControlMessage& message) {
            if (auto connection = weakConnection.lock()) connection->send(message);
        },
        queues_.makeQueue(std::string(ombrel::FileReceiver::queueLabel)), slowQueues_.makeQueue("Velvane.FileSaving"));
    // Stored before start, so the entry exists when the event handler looks for it. The handler
    // holds the receiver weakly, leaving this map as the lasting owner.
    client.receivers[offer.id] = receiver;
    std::weak_ptr<CompanionServer> weak = weak_from_this();
    std::weak_ptr<ombrel::FileReceiver> weakReceiver = receiver;
    const std::string id = client.id;
    receiver->start(mainQueue_, [weak, weakReceiver, id](const ombrel::FileReceiver::Event&) {
        if (auto self = weak.lock()) self->fileReceiverFinished(id, weakReceiver);
    });
}

void CompanionServer::fileReceiverFinished(const std::string& clientID,
                                           const std::weak_ptr<ombrel::FileReceiver>& weakReceiver) {
    auto receiver = weakReceiver.lock();
    Client* client = findClient(clientID);
    if (!receiver || !client) return;
    auto it = client->receivers.find(receiver->id());
    // The pointer is compared as well as the id: if transfer 7 is cancelled and 7 is offered
    // again, a late event from the old receiver must not remove the new one.
    if (it != client->receivers.end() && it->second == receiver) client->receivers.erase(it);
}

void CompanionServer::sendAppList(const std::vector<AppCataloging::Entry>& entries, const std::string& clientID) {
    Client* client = findClient(clientID);
    if (!client) return;
    client->launchableApps.clear();
    std::vector<ombrel::AppInfo> infos;
    infos.reserve(entries.size());
    for (const auto& entry : entries) {
        // With duplicate bundle IDs the first entry is the one launched, though both are sent. The
        // map is complete before the first page leaves.
        client->launchableApps.try_emplace(entry.info.bundleID, entry);
        infos.push_back(entry.info);
    }
    for (auto& page : ombrel::paginateApps(infos, appsPageBudget)) {
        client->connection->send(ombrel::ControlMessage::Apps{std::move(page)});
    }
}

void CompanionServer::launchApp(const std::string& bundleID, std::size_t index) {
    const auto& apps = clients_[index].launchableApps;
    auto it = apps.find(bundleID);
    // A phone can launch only what its latest list contained; anything else, or a request before
    // any list, is ignored without a reply.
    if (it == apps.end()) return;
    // The logger is copied so the callback needs neither the server nor the client to be alive.
    ombrel::Logger log = log_;
    services_.appCatalog->launch(it->second, [log, bundleID](const std::string& error) {
        if (!error.empty()) log.error("Quorin: couldn't open " + bundleID + ": " + error);
    });
}

} // namespace velvane
