#pragma once

#include "Velvane/platform/DisplayList.hpp"
#include "Velvane/platform/PowerManagement.hpp"
#include "Velvane/server/ServerNetwork.hpp"
#include "Velvane/services/AppCataloging.hpp"
#include "Velvane/services/AudioStreaming.hpp"
#include "Velvane/services/ClipboardMonitoring.hpp"
#include "Velvane/services/DisplayScaling.hpp"
#include "Velvane/services/InputInjection.hpp"
#include "Velvane/services/RemoteAccessHosting.hpp"
#include "Velvane/services/ScreenStreaming.hpp"
#include "Velvane/system/KeepAwake.hpp"
#include "Velvane/system/MacSystem.hpp"
#include "Velvane/system/PermissionsMonitor.hpp"
#include "Velvane/trust/TrustStore.hpp"

#include "Ombrel/control/ControlConnection.hpp"
#include "Ombrel/control/PairingInvite.hpp"
#include "Ombrel/crypto/StaticIdentity.hpp"
#include "Ombrel/files/FileReceiver.hpp"
#include "Ombrel/media/MediaSender.hpp"
#include "Ombrel/media/MediaServer.hpp"
#include "Ombrel/protocol/ControlMessage.hpp"
#include "Ombrel/runtime/Logger.hpp"
#include "Ombrel/runtime/Queue.hpp"
#include "Ombrel/runtime/UserDefaults.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

namespace velvane {

// The host's session server: the one object through which phones reach this computer. It owns the
// control listener and the media server, admits phones through the trust store, runs one session
// per connected phone and turns each control message into work for the capture and input services.
//
// Everything runs on the main queue it is handed; every callback it gives out holds it weakly. It
// is built once and never stopped, only restarted. Its implementation is split by concern:
// CompanionServer.cpp (start, restart, listener and media events, the tick), ...Sessions.cpp,
// ...Pairing.cpp, ...Dispatch.cpp, ...Displays.cpp, ...Streaming.cpp, ...Disconnect.cpp and
// ...LargerText.cpp.
class CompanionServer final : public std::enable_shared_from_this<CompanionServer> {
public:
    struct Advertising {
        std::uint16_t port = 0;
        bool operator==(const Advertising&) const = default;
    };
    struct Failed {
        std::string message;
        bool operator==(const Failed&) const = default;
    };
    struct Stopped {
        bool operator==(const Stopped&) const = default;
    };
    struct Starting {
        bool operator==(const Starting&) const = default;
    };
    using Status = std::variant<Advertising, Failed, Stopped, Starting>;

    struct RemotePath {
        std::shared_ptr<RemoteMediaEndpoint> endpoint;
        std::uint64_t connectionID = 0;
    };

    // One record per open control connection; signed in once `peer` is set.
    struct Client {
        std::string id;
        std::shared_ptr<ombrel::ControlConnection> connection;
        std::optional<RemotePath> remote;
        ombrel::WallTime connectedAt{};
        std::optional<ombrel::PeerInfo> peer;
        std::optional<std::uint32_t> sessionID;
        std::shared_ptr<ombrel::MediaSender> sender;
        std::shared_ptr<ScreenStreaming> streamer;
        std::shared_ptr<AudioStreaming> audio;
        bool isStreaming = false;
        bool hasStartedVideo = false;
        bool isPlayingAudio = false;
        std::uint32_t displayID = 0;
        std::optional<ombrel::VideoRequest> videoRequest;
        ombrel::SessionPreferences preferences;
        bool isLeaving = false;
        bool suppressDisconnectAction = false;
        std::map<std::uint32_t, std::shared_ptr<ombrel::FileReceiver>> receivers;
        std::map<std::string, AppCataloging::Entry> launchableApps;

        bool isSignedIn() const { return peer.has_value(); }
    };

    struct Liveness {
        std::optional<ombrel::TimePoint> lastPingAt;
        ombrel::TimePoint lastMessageAt{};
        bool inputReleasedForSilence = false;
    };

    // The observable properties; the observer hears of every assignment, equal value or not.
    enum class Property { status, clients, trustedDevices, pairingInvite, justPaired, displays, largerTextWhileConnected };

    // The capture and input services and the away-from-home host.
    struct Services {
        std::shared_ptr<InputInjection> injector;
        std::shared_ptr<ClipboardMonitoring> clipboard;
        std::shared_ptr<AppCataloging> appCatalog;
        std::shared_ptr<DisplayScaling> displayScaler;
        std::shared_ptr<ScreenStreamerFactory> screenStreamers;
        std::shared_ptr<AudioStreamerFactory> audioStreamers;
        std::shared_ptr<RemoteAccessHosting> remoteAccess;
    };

    struct Collaborators {
        ombrel::QueuePtr mainQueue;
        // Queues of the file receivers.
        ombrel::QueueFactory* queues = nullptr;
        // Queues for slow work that must hold up nothing on `queues` (saving a received file);
        // `queues` when null.
        ombrel::QueueFactory* slowQueues = nullptr;
        std::shared_ptr<ServerNetwork> network;
        std::shared_ptr<TrustStore> trust;
        std::shared_ptr<PermissionsMonitor> permissions;
        std::shared_ptr<DisplayList> displayList;
        std::shared_ptr<PowerManagement> power;
        std::shared_ptr<ombrel::UserDefaults> defaults;
        // The computer's name as people see it; none when it cannot be read.
        std::optional<std::string> computerName;
        // The user's Downloads folder, or none.
        std::function<std::optional<std::filesystem::path>()> downloadsFolder;
        // The addresses of a pairing invite and the wake addresses of a session.
        std::function<std::vector<std::string>()> localIPv4Addresses;
        std::function<std::vector<std::string>()> hardwareAddresses;
        // The host's long-term key, or why it could not be read (the server then does not listen).
        std::variant<ombrel::StaticIdentity, std::string> identity = std::string("no identity");
        std::string deviceID;
        Services services;
        // Whether stale partial files from an earlier run may be removed (this is the only instance).
        bool mayCleanUpFileStaging = true;
    };

    static constexpr std::uint16_t fixedPort = 47470;
    static constexpr ombrel::Duration tickInterval = std::chrono::seconds(2);
    static constexpr ombrel::Duration silenceLimit = std::chrono::seconds(3);
    static constexpr ombrel::Duration leavingDelay = std::chrono::seconds(3);
    static constexpr ombrel::Duration droppedDelay = std::chrono::seconds(60);
    static constexpr ombrel::Duration largerTextLinger = std::chrono::seconds(15);
    static constexpr ombrel::Duration inviteLifetime = std::chrono::seconds(600);
    static constexpr std::int64_t appsPageBudget = 1'048'576;

    // Builds the server; starts nothing on the network.
    static std::shared_ptr<CompanionServer> make(Collaborators collaborators);
    ~CompanionServer();
    CompanionServer(const CompanionServer&) = delete;
    CompanionServer& operator=(const CompanionServer&) = delete;

    void start();
    void restart();

    const Status& status() const { return status_; }
    const std::vector<Client>& clients() const { return clients_; }
    const std::vector<TrustedDevice>& trustedDevices() const { return trustedDevices_; }
    const std::optional<ombrel::PairingInvite>& pairingInvite() const { return pairingInvite_; }
    const std::optional<TrustedDevice>& justPaired() const { return justPaired_; }
    const std::vector<ombrel::DisplayInfo>& displays() const { return displays_; }
    bool largerTextWhileConnected() const { return largerTextWhileConnected_; }
    void setLargerTextWhileConnected(bool value);
    const std::string& macName() const { return macName_; }
    const ombrel::DeviceInfo& device() const { return device_; }
    std::optional<std::uint16_t> controlPort() const { return controlPort_; }
    std::optional<std::uint16_t> mediaPort() const { return mediaPort_; }
    std::optional<ombrel::TimePoint> lastPing(const std::string& clientID) const;
    const std::optional<std::string>& inputOwner() const { return inputOwner_; }
    bool hasPendingDisconnectAction() const { return pendingDisconnectAction_.isPending(); }
    std::set<std::uint32_t> lingeringDisplays() const;
    const RemoteAccessHosting& remoteAccess() const { return *services_.remoteAccess; }

    // One observer (the menu and the windows, through the application).
    void setObserver(std::function<void(Property)> observer) { observer_ = std::move(observer); }

    void beginPairing();
    void endPairing();
    void forget(const TrustedDevice& device);
    void disconnect(const std::string& clientID);

    // Admits a connection (the listener's, or one over an away-from-home stream) as a new client.
    void accept(std::shared_ptr<ombrel::ControlConnection> connection, std::optional<RemotePath> remote);
    void acceptRemoteTransport(RemoteAccessHosting::Session session);

    struct Private;
    CompanionServer(Collaborators collaborators, Private);

private:
    // Start, restart, events, tick (CompanionServer.cpp).
    void startMediaServer(std::uint16_t port);
    void startControlListener(std::uint16_t port);
    void handleListenerEvent(const ombrel::ControlListener::Event& event, std::uint16_t requestedPort,
                             const std::shared_ptr<ListenerHandle>& listener);
    void handleMediaServerEvent(const ombrel::MediaServer::Event& event, std::uint16_t requestedPort,
                                const std::shared_ptr<ombrel::MediaServer>& server);
    void scheduleTick();
    void tick();
    void refreshPermissions();
    void releaseInputOnSilence();
    void macWillSleep();
    void lockScreen();
    void sleepNow();
    ombrel::MacPermissions currentPermissions() const;
    void cleanUpFileStaging();
    void setStatus(Status status);
    void showStatusAfterEvent();
    void notify(Property property);
    void closeSessionsOfStoppedMediaServer();

    // Sessions (CompanionServerSessions.cpp).
    void handleConnectionEvent(const ombrel::ControlConnection::Event& event, const std::string& clientID);
    void startSession(std::size_t index, const ombrel::ControlConnection::Ready& ready);
    std::uint32_t drawSessionID() const;
    void tearDown(std::size_t index);
    void updateSessionServices();
    void broadcastClipboard(const ombrel::ClipboardContent& content);
    void remoteMediaSubscribed(std::uint32_t sessionID);
    Client* findClient(const std::string& clientID);
    std::optional<std::size_t> indexOf(const std::string& clientID) const;

    // Pairing (CompanionServerPairing.cpp).
    void makePairingInvite();
    void trustDidChange(const std::optional<TrustedDevice>& device);
    void scheduleInviteRenewal();

    // Dispatch (CompanionServerDispatch.cpp).
    void handleMessage(const ombrel::ControlMessage& message, std::size_t index);
    void handleInput(const ombrel::InputEvent& event, std::size_t index);
    void receiveFileOffer(const ombrel::FileOffer& offer, std::size_t index);
    void fileReceiverFinished(const std::string& clientID, const std::weak_ptr<ombrel::FileReceiver>& receiver);
    void sendAppList(const std::vector<AppCataloging::Entry>& entries, const std::string& clientID);
    void launchApp(const std::string& bundleID, std::size_t index);
    void cancelPendingDisconnectAction();

    // Displays (CompanionServerDisplays.cpp).
    void selectDisplay(std::uint32_t displayID, std::size_t index);
    void sendDisplayChanged(std::uint32_t displayID, std::size_t index);
    void refreshDisplays(const std::set<std::uint32_t>& changed);
    // Re-reads the list and assigns it when it differs; true when it did.
    bool readDisplays();
    std::uint32_t mainDisplayID() const;

    // Streaming (CompanionServerStreaming.cpp).
    void startStreaming(std::size_t index, const ombrel::VideoRequest& request);
    void videoStarted(const std::shared_ptr<ScreenStreaming>& streamer, const std::string& clientID,
                      const std::shared_ptr<ombrel::ControlConnection>& connection,
                      const std::optional<StreamStartFailure>& failure);
    void startAudio(std::size_t index);
    void audioStarted(const std::shared_ptr<AudioStreaming>& streamer, const std::string& clientID,
                      const std::shared_ptr<ombrel::ControlConnection>& connection,
                      const AudioStreaming::StartResult& result);
    void audioStopped(const std::string& clientID, const std::weak_ptr<AudioStreaming>& streamer);
    void stopStreamer(Client& client);
    void stopAudio(Client& client);

    // Disconnect actions (CompanionServerDisconnect.cpp).
    void scheduleDisconnectAction(ombrel::DisconnectAction action, ombrel::Duration delay);
    void runDisconnectAction(ombrel::DisconnectAction action);

    // Larger text (CompanionServerLargerText.cpp).
    std::set<std::uint32_t> reconcileDisplayScaling(const std::set<std::uint32_t>& restoreNow);
    void lingerEnded(std::uint32_t displayID);
    bool largerTextEnabled() const;

    template <class F>
    std::function<void()> weakly(F f) {
        std::weak_ptr<CompanionServer> weak = weak_from_this();
        return [weak, f = std::move(f)]() mutable {
            if (auto self = weak.lock()) f(*self);
        };
    }

    const ombrel::QueuePtr mainQueue_;
    ombrel::QueueFactory& queues_;
    ombrel::QueueFactory& slowQueues_;
    const std::shared_ptr<ServerNetwork> network_;
    const std::shared_ptr<TrustStore> trust_;
    const std::shared_ptr<PermissionsMonitor> permissions_;
    const std::shared_ptr<DisplayList> displayList_;
    const std::shared_ptr<PowerManagement> power_;
    const std::shared_ptr<ombrel::UserDefaults> defaults_;
    const std::function<std::optional<std::filesystem::path>()> downloadsFolder_;
    const std::function<std::vector<std::string>()> localIPv4Addresses_;
    const std::function<std::vector<std::string>()> hardwareAddresses_;
    MacSystem macSystem_;
    KeepAwake keepAwake_;
    const Services services_;
    const bool mayCleanUpFileStaging_;
    ombrel::Logger log_{std::string(ombrel::Logger::applicationName), "Server"};

    // Observable.
    Status status_ = Stopped{};
    std::vector<Client> clients_;
    std::vector<TrustedDevice> trustedDevices_;
    std::optional<ombrel::PairingInvite> pairingInvite_;
    std::optional<TrustedDevice> justPaired_;
    std::vector<ombrel::DisplayInfo> displays_;
    bool largerTextWhileConnected_ = true;
    std::function<void(Property)> observer_;

    std::int64_t pairingUsers_ = 0;
    std::optional<ombrel::TimePoint> pairingInviteCreatedAt_;
    ombrel::Timer inviteRenewal_;
    std::map<std::string, Liveness> liveness_;
    std::string macName_;
    std::optional<ombrel::StaticIdentity> identity_;
    std::optional<std::string> identityFailure_;
    ombrel::DeviceInfo device_;
    std::map<std::uint32_t, ombrel::Timer> lingering_;
    std::shared_ptr<ListenerHandle> listener_;
    std::optional<std::uint16_t> controlPort_;
    std::shared_ptr<ombrel::MediaServer> mediaServer_;
    std::optional<std::uint16_t> mediaPort_;
    // Why the media server is not running, while that is so; shown rather than "advertising".
    std::optional<std::string> mediaFailure_;
    std::optional<std::string> listenerFailure_;
    bool started_ = false;
    ombrel::Timer tickTimer_;
    ombrel::Timer pendingDisconnectAction_;
    std::optional<std::string> inputOwner_;
};

} // namespace velvane
