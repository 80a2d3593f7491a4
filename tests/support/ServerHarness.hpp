#pragma once

#include "Velvane/server/CompanionServer.hpp"

#include "support/FakeDisplayList.hpp"
#include "support/FakePermissionProbe.hpp"
#include "support/FakePowerManagement.hpp"
#include "support/FakeServices.hpp"
#include "support/InMemoryControlTransport.hpp"
#include "support/SimulatedClock.hpp"

#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velvane {

// A listener the test drives: it reports what the test tells it to, on the queue it was started with.
class FakeListener final : public ListenerHandle {
public:
    std::uint16_t requestedPort = 0;
    ombrel::QueuePtr queue;
    ombrel::ControlListener::Handler handler;
    bool stopped = false;

    void start(ombrel::QueuePtr q, ombrel::ControlListener::Handler h) override {
        queue = std::move(q);
        handler = std::move(h);
    }
    void stop() override { stopped = true; }
    void report(ombrel::ControlListener::Event event) {
        queue->post([this, event] {
            if (!stopped && handler) handler(event);
        });
    }
};

// The media port's datagram source, driven by the test.
class FakeMediaListener final : public ombrel::MediaListener {
public:
    Handler handler;
    bool cancelled = false;
    void start(Handler h) override { handler = std::move(h); }
    void cancel() override { cancelled = true; }
};

class FakeServerNetwork final : public ServerNetwork {
public:
    explicit FakeServerNetwork(ombrel::SimulatedClock& clock) : clock_(clock) {}

    struct MadeMediaServer {
        std::uint16_t requestedPort = 0;
        std::shared_ptr<ombrel::MediaServer> server;
        std::shared_ptr<FakeMediaListener> listener;
        ombrel::QueuePtr queue;
        void report(ombrel::MediaListener::Event event) {
            queue->post([l = listener, event] {
                if (!l->cancelled && l->handler) l->handler(event);
            });
        }
    };
    std::vector<std::shared_ptr<FakeListener>> listeners;
    std::vector<MadeMediaServer> mediaServers;
    bool refuseListener = false;

    std::shared_ptr<ListenerHandle> makeListener(std::uint16_t port, std::optional<std::string>, ombrel::StaticIdentity,
                                                 ombrel::DeviceInfo, ombrel::ControlListener::Authorize authorize) override;
    std::shared_ptr<ombrel::MediaServer> makeMediaServer(std::uint16_t port) override;
    std::shared_ptr<ombrel::ControlConnection> makeConnection(ombrel::ControlTransportPtr stream, ombrel::ControlRole role,
                                                              ombrel::StaticIdentity identity,
                                                              ombrel::DeviceInfo device) override;

    ombrel::ControlListener::Authorize authorize;

private:
    ombrel::SimulatedClock& clock_;
};

// The session server on simulated queues with fakes of everything around it. Phones are
// client-role connections over in-memory transports, admitted through the server's own accept.
struct ServerHarness {
    using Event = ombrel::ControlConnection::Event;

    struct Phone {
        ombrel::StaticIdentity identity = ombrel::StaticIdentity::generate();
        ombrel::DeviceInfo device;
        std::shared_ptr<ombrel::ControlConnection> connection;
        std::shared_ptr<ombrel::InMemoryControlTransport> transport;
        std::vector<Event> events;

        ombrel::Bytes publicKey() const;
        std::vector<ombrel::ControlMessage> messages() const;
        // Messages received since the last call.
        std::vector<ombrel::ControlMessage> takeMessages();
        std::optional<ombrel::SessionInfo> sessionInfo() const;
        bool isClosed() const;
        void send(const ombrel::ControlMessage& message) { connection->send(message); }

        std::size_t taken = 0;
    };

    ombrel::SimulatedClock clock;
    ombrel::QueuePtr mainQueue = clock.makeQueue("main");
    ombrel::StaticIdentity identity = ombrel::StaticIdentity::generate();
    std::shared_ptr<ombrel::UserDefaults> defaults = ombrel::UserDefaults::inMemory();
    FakePermissionProbe probe;
    std::shared_ptr<PermissionsMonitor> permissions;
    std::shared_ptr<FakeDisplayList> displayList = std::make_shared<FakeDisplayList>();
    std::shared_ptr<FakePowerManagement> power = std::make_shared<FakePowerManagement>();
    std::shared_ptr<FakeServerNetwork> network = std::make_shared<FakeServerNetwork>(clock);
    std::shared_ptr<RecordingInjector> injector = std::make_shared<RecordingInjector>();
    std::shared_ptr<RecordingClipboard> clipboard = std::make_shared<RecordingClipboard>();
    std::shared_ptr<RecordingAppCatalog> apps = std::make_shared<RecordingAppCatalog>();
    std::shared_ptr<RecordingScaler> scaler = std::make_shared<RecordingScaler>();
    std::shared_ptr<RecordingScreenStreamers> screens = std::make_shared<RecordingScreenStreamers>();
    std::shared_ptr<RecordingAudioStreamers> audio = std::make_shared<RecordingAudioStreamers>();
    std::shared_ptr<RecordingRemoteAccess> remote = std::make_shared<RecordingRemoteAccess>();
    std::optional<std::filesystem::path> downloads;
    std::vector<std::string> hosts{"192.0.2.10", "100.100.1.2"};
    std::vector<std::string> wakeAddresses{"02:00:00:00:00:01"};
    // When set, the server is built as if the identity key could not be read.
    std::optional<std::string> identityFailure;
    std::shared_ptr<TrustStore> trust;
    std::shared_ptr<CompanionServer> server;
    std::vector<CompanionServer::Property> notifications;
    std::deque<Phone> phones;

    ServerHarness();
    ~ServerHarness();

    // Two displays: 1 (main, 1920x1080) and 2 (2560x1440).
    void useTwoDisplays();
    // Stores the key as a paired phone before the server is built.
    void trustKey(const ombrel::Bytes& key, std::string id = "PHONE");
    // Builds the server (screen capture and accessibility granted unless changed before).
    void build();
    // Builds, starts and has the listener and the media server report ready on 47470.
    void buildAndStart();
    void run() { clock.runUntilIdle(); }
    FakeListener& listener() { return *network->listeners.back(); }

    // A phone with a new key; trusted ones are stored before the server is built.
    Phone& preparePhone(std::string name, bool trusted = true);
    // Connects the phone through the listener; nothing runs until the test runs the clock.
    void connect(Phone& phone, std::optional<ombrel::SecretBytes> pairingSecret = std::nullopt);
    // Connects and runs until the phone is signed in or refused.
    void connectAndRun(Phone& phone) {
        connect(phone);
        run();
    }
    const CompanionServer::Client* client(const Phone& phone) const;
};

} // namespace velvane
