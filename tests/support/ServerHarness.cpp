/*
 * Builds a companion server on a simulated clock with fakes around it, and connects client-role
 * phones to it over in-memory transports. The fake network records each listener and media server
 * it makes, and tests report events through those records. Trusted phones are prepared first, then
 * the server is built and started, then phones connect. Reports and connections are only queued,
 * so nothing reaches the server until the clock runs.
 */
#include "support/ServerHarness.hpp"

#include "Ombrel/coding/Json.hpp"
#include "Ombrel/protocol/RemoteService.hpp"

#include <stdexcept>

namespace velvane {

std::shared_ptr<ListenerHandle> FakeServerNetwork::makeListener(std::uint16_t port, std::optional<std::string>,
                                                                ombrel::StaticIdentity, ombrel::DeviceInfo,
                                                                ombrel::ControlListener::Authorize a) {
    // Thrown before anything is recorded, so a refused attempt leaves `listeners` unchanged.
    if (refuseListener) throw ombrel::ControlListener::Error("Address family not supported by protocol");
    auto listener = std::make_shared<FakeListener>();
    listener->requestedPort = port;
    authorize = std::move(a);
    listeners.push_back(listener);
    return listener;
}

std::shared_ptr<ombrel::MediaServer> FakeServerNetwork::makeMediaServer(std::uint16_t port) {
    MadeMediaServer made;
    made.requestedPort = port;
    made.listener = std::make_shared<FakeMediaListener>();
    made.queue = clock_.makeQueue("Ombrel.MediaServer");
    made.server = std::make_shared<ombrel::MediaServer>(made.queue, made.listener);
    // The copy shares its listener and queue with the server, so report() on it reaches the
    // handler the server installed.
    mediaServers.push_back(made);
    return made.server;
}

std::shared_ptr<ombrel::ControlConnection> FakeServerNetwork::makeConnection(ombrel::ControlTransportPtr stream,
                                                                             ombrel::ControlRole role,
                                                                             ombrel::StaticIdentity identity,
                                                                             ombrel::DeviceInfo device) {
    return ombrel::ControlConnection::make(std::move(stream), std::move(role), std::move(identity), std::move(device),
                                           clock_);
}

ombrel::Bytes ServerHarness::Phone::publicKey() const {
    const auto& key = identity.publicKey();
    return ombrel::Bytes(key.begin(), key.end());
}

std::vector<ombrel::ControlMessage> ServerHarness::Phone::messages() const {
    std::vector<ombrel::ControlMessage> result;
    for (const auto& event : events) {
        if (auto* m = std::get_if<ombrel::ControlConnection::Message>(&event)) result.push_back(m->message);
    }
    return result;
}

std::vector<ombrel::ControlMessage> ServerHarness::Phone::takeMessages() {
    // `taken` counts messages, not events. With 5 messages and 2 taken, the last 3 are returned;
    // the min keeps the start in range if a test has shortened `events`.
    auto all = messages();
    std::vector<ombrel::ControlMessage> fresh(all.begin() + static_cast<std::ptrdiff_t>(std::min(taken, all.size())),
                                              all.end());
    taken = all.size();
    return fresh;
}

std::optional<ombrel::SessionInfo> ServerHarness::Phone::sessionInfo() const {
    for (const auto& message : messages()) {
        if (auto* ready = std::get_if<ombrel::ControlMessage::SessionReady>(&message)) return ready->info;
    }
    return std::nullopt;
}

// Only the last event is looked at; a phone with no events yet is not closed.
bool ServerHarness::Phone::isClosed() const {
    return !events.empty() && events.back().isFinal();
}

ServerHarness::ServerHarness() {
    probe.screenCapture = true;
    probe.accessibility = true;
    displayList->outputs = {DisplayOutput{1, "Built-in", 0, 0, 1920, 1080, 1, true}};
}

// Releases the connections and then the server while the clock, the network and the fakes still
// exist, as members are destroyed only after this body.
ServerHarness::~ServerHarness() {
    for (auto& phone : phones) phone.connection.reset();
    server.reset();
}

void ServerHarness::useTwoDisplays() {
    displayList->outputs = {DisplayOutput{1, "Built-in", 0, 0, 1920, 1080, 1, true},
                            DisplayOutput{2, "External", 1920, 0, 2560, 1440, 2, false}};
}

void ServerHarness::trustKey(const ombrel::Bytes& key, std::string id) {
    std::vector<TrustedDevice> devices;
    // Reads the stored list and writes it back whole with the new key added, so repeated calls add
    // up.
    if (auto stored = defaults->data(TrustStore::defaultsKey)) {
        devices = ombrel::decodeJson<std::vector<TrustedDevice>>(std::string(stored->begin(), stored->end()));
    }
    devices.push_back(TrustedDevice{std::move(id), "Stored name", key, 0});
    const auto text = ombrel::encodeJson(devices);
    defaults->setData(TrustStore::defaultsKey, ombrel::Bytes(text.begin(), text.end()));
}

void ServerHarness::build() {
    const auto& key = identity.publicKey();
    trust = TrustStore::make(ombrel::Bytes(key.begin(), key.end()), defaults, mainQueue, clock);
    permissions = PermissionsMonitor::make(probe, mainQueue);
    permissions->refresh();
    CompanionServer::Collaborators c;
    c.mainQueue = mainQueue;
    c.queues = &clock;
    c.network = network;
    c.trust = trust;
    c.permissions = permissions;
    c.displayList = displayList;
    c.power = power;
    c.defaults = defaults;
    c.computerName = "Studio";
    // These callbacks read the harness's fields at each call, so a test can change them after
    // build(). They hold `this`, so the server must not outlive the harness.
    c.downloadsFolder = [this] { return downloads; };
    c.localIPv4Addresses = [this] { return hosts; };
    c.hardwareAddresses = [this] { return wakeAddresses; };
    // The identity slot takes either the key or the failure text.
    if (identityFailure) {
        c.identity = *identityFailure;
    } else {
        c.identity = identity;
    }
    c.deviceID = "3F2504E0-4F89-11D3-9A0C-0305E82C3301";
    c.services = CompanionServer::Services{injector, clipboard, apps, scaler, screens, audio, remote};
    server = CompanionServer::make(std::move(c));
    server->setObserver([this](CompanionServer::Property p) { notifications.push_back(p); });
}

void ServerHarness::buildAndStart() {
    build();
    server->start();
    // start() must have made both the media server and the listener by now, because back() on an
    // empty vector is undefined. A test that sets refuseListener calls build() and server->start()
    // itself.
    network->mediaServers.back().report(ombrel::MediaListener::Ready{47470});
    listener().report(ombrel::ControlListener::Ready{47470});
    run();
}

ServerHarness::Phone& ServerHarness::preparePhone(std::string name, bool trusted) {
    // `phones` is a deque, so the reference returned here stays valid as more phones are added;
    // connect() relies on that too.
    Phone& phone = phones.emplace_back();
    phone.device = ombrel::DeviceInfo{"PHONE-" + name, name, ombrel::DeviceInfo::Platform::iOS,
                                      ombrel::RemoteService::protocolVersion};
    if (trusted) {
        if (server) throw std::logic_error("trusted phones are stored before the server is built");
        trustKey(phone.publicKey(), phone.device.id);
    }
    return phone;
}

// Needs a built server with a listener. The phone's end is a client that knows the server's public
// key; the other end takes the server role, checks keys through the trust store and is handed over
// as if the listener had accepted it.
void ServerHarness::connect(Phone& p, std::optional<ombrel::SecretBytes> pairingSecret) {
    auto [phoneEnd, macEnd] = ombrel::InMemoryControlTransport::makePair();
    p.transport = phoneEnd;
    p.events.clear();
    // Reset together with `events`: an old count of 5 would hide the first 5 messages of the new
    // connection.
    p.taken = 0;
    const auto& key = identity.publicKey();
    p.connection = ombrel::ControlConnection::make(
        phoneEnd, ombrel::ControlRole::client(ombrel::Bytes(key.begin(), key.end()), std::move(pairingSecret)),
        p.identity, p.device, clock);
    p.connection->start(clock.makeQueue("phone"), [&p](const Event& e) { p.events.push_back(e); });
    auto mac = ombrel::ControlConnection::make(macEnd, ombrel::ControlRole::server(trust->authorizer()), identity,
                                               server->device(), clock);
    listener().report(ombrel::ControlListener::Connection{mac});
}

const CompanionServer::Client* ServerHarness::client(const Phone& phone) const {
    for (const auto& c : server->clients()) {
        // Clients are matched by static key, and those without a known peer are skipped, so the
        // result is null until the phone has been identified.
        if (c.peer && c.peer->staticKey == phone.publicKey()) return &c;
    }
    return nullptr;
}

} // namespace velvane
