/*
 * Sets up two endpoints in separate network namespaces, lets them learn their addresses from a
 * STUN responder in a third, and connects them to each other. The order is fixed: gather fills the
 * candidates that punch hands to the opposite side, and punchedStream takes the stream out of each
 * result. ControlOverStreams then runs a control connection over such a pair. Results arrive on
 * queues, so each waiting call shares its state with the callbacks through shared pointers and
 * gives up after a bound.
 */
#include "support/TwoSiteRemote.hpp"

#include "Ombrel/crypto/Crypto.hpp"
#include "Ombrel/crypto/StaticIdentity.hpp"
#include "Ombrel/protocol/DeviceInfo.hpp"
#include "Ombrel/runtime/ThreadPool.hpp"

#include <future>

namespace ombrel::testing {

TwoSiteRemote::TwoSiteRemote(ThreadPool& pool, const NamespaceTopology& topology)
    : pool_(pool), callbacks_(pool.makeQueue("TwoSiteRemote")) {
    {
        // Each scope covers just the opening of one machine's socket, since a socket stays in the
        // network namespace it was created in.
        NamespaceScope scope(topology.name("inet"));
        stun_ = std::make_unique<STUNResponder>(pool, stunPort);
    }
    {
        NamespaceScope scope(topology.name("a"));
        phone = RemoteEndpoint::open(pool);
    }
    {
        NamespaceScope scope(topology.name("b"));
        host = RemoteEndpoint::open(pool);
    }
    // Each machine's own address, read where its socket lives rather than where a pool thread is.
    const auto a = *SocketAddress::fromHost(NamespaceTopology::siteAAddress, 0);
    const auto b = *SocketAddress::fromHost(NamespaceTopology::siteBAddress, 0);
    // The stored address has port 0; the source fills in the port it is asked about on a copy.
    // Asked for 40000, it returns the single address of site A with port 40000.
    phone->setLocalAddressSource([a](std::uint16_t port) {
        auto address = a;
        address.setPort(port);
        return std::vector<SocketAddress>{address};
    });
    host->setLocalAddressSource([b](std::uint16_t port) {
        auto address = b;
        address.setPort(port);
        return std::vector<SocketAddress>{address};
    });
}

TwoSiteRemote::~TwoSiteRemote() {
    if (phone) phone->cancel();
    if (host) host->cancel();
}

// Candidates are stored only when both sides have reported. Reporting is not enough for success:
// each side must also have found a public address.
bool TwoSiteRemote::gather(std::chrono::milliseconds timeout) {
    std::vector<STUNServer> servers = {{NamespaceTopology::serviceAddress, stunPort}};
    // The callbacks share ownership of the promises, because one may still run after this function
    // has given up and returned.
    auto phoneDone = std::make_shared<std::promise<RemoteCandidates>>();
    auto hostDone = std::make_shared<std::promise<RemoteCandidates>>();
    auto phoneFuture = phoneDone->get_future();
    auto hostFuture = hostDone->get_future();
    // The endpoints take seconds as a fraction: 1500 ms becomes 1.5.
    const double seconds = std::chrono::duration<double>(timeout).count();
    phone->gatherCandidates(servers, seconds, callbacks_, [phoneDone](RemoteCandidates c) { phoneDone->set_value(std::move(c)); });
    host->gatherCandidates(servers, seconds, callbacks_, [hostDone](RemoteCandidates c) { hostDone->set_value(std::move(c)); });
    // The extra five seconds let an endpoint report its own timeout before this wait ends. The two
    // waits follow each other, so a timeout of 2 s can take up to 14 s in all.
    if (phoneFuture.wait_for(timeout + std::chrono::seconds(5)) != std::future_status::ready) return false;
    if (hostFuture.wait_for(timeout + std::chrono::seconds(5)) != std::future_status::ready) return false;
    phoneCandidates = phoneFuture.get();
    hostCandidates = hostFuture.get();
    return !phoneCandidates.publicAddresses.empty() && !hostCandidates.publicAddresses.empty();
}

// Needs the candidates of an earlier gather. When the wait ends early, the side that has not
// reported stays empty in the outcome and `elapsed` stays zero. A side that is present has
// finished, which does not mean that it got a stream.
TwoSiteRemote::Outcome TwoSiteRemote::punch(double durationSeconds, std::chrono::milliseconds wait) {
    Bytes token(16);
    fillRandom(token);
    std::uint8_t id[8];
    fillRandom(id);
    connectionID = 0;
    // Joins the eight bytes with the first one highest: 0x12 followed by 0x34 gives 0x1234 after
    // two rounds.
    for (auto byte : id) connectionID = (connectionID << 8) | byte;

    struct Shared {
        std::mutex mutex;
        std::condition_variable changed;
        Outcome outcome;
    };
    // Held by the callbacks too, so a result that comes after the wait is still written to live
    // memory. The caller has its own copy by then.
    auto shared = std::make_shared<Shared>();
    const auto start = std::chrono::steady_clock::now();
    auto note = [shared, start](bool isPhone, RemoteEndpoint::ConnectResult result) {
        std::lock_guard lock(shared->mutex);
        (isPhone ? shared->outcome.phone : shared->outcome.host) = std::move(result);
        // Whichever side finishes second sets the time, so it covers the slower of the two,
        // counted from before either connect.
        if (shared->outcome.phone && shared->outcome.host) shared->outcome.elapsed = std::chrono::steady_clock::now() - start;
        shared->changed.notify_all();
    };
    host->connect(connectionID, token, RemoteRole::responder, phoneCandidates.addresses, durationSeconds, callbacks_,
                  [note](RemoteEndpoint::ConnectResult r) { note(false, std::move(r)); });
    phone->connect(connectionID, token, RemoteRole::initiator, hostCandidates.addresses, durationSeconds, callbacks_,
                   [note](RemoteEndpoint::ConnectResult r) { note(true, std::move(r)); });
    std::unique_lock lock(shared->mutex);
    shared->changed.wait_for(lock, wait, [&] { return shared->outcome.phone && shared->outcome.host; });
    return shared->outcome;
}

// Null both for a side that never reported and for one whose result holds something other than a
// stream.
std::shared_ptr<RemoteStream> punchedStream(const std::optional<RemoteEndpoint::ConnectResult>& result) {
    if (!result) return nullptr;
    auto* stream = std::get_if<std::shared_ptr<RemoteStream>>(&*result);
    return stream ? *stream : nullptr;
}

ControlOverStreams::ControlOverStreams(QueueFactory& queues, std::shared_ptr<RemoteStream> phoneStream,
                                       std::shared_ptr<RemoteStream> hostStream)
    : callbacks_(queues.makeQueue("ControlOverStreams")) {
    auto hostIdentity = StaticIdentity::generate();
    DeviceInfo hostDevice{"3F2504E0-4F89-11D3-9A0C-0305E82C3301", "Studio", DeviceInfo::Platform::macOS, 5};
    DeviceInfo phoneDevice{"9B2D4C1A-1111-4E3B-8D55-0A0B0C0D0E0F", "Pocket", DeviceInfo::Platform::iOS, 5};
    // The phone's role is given the host's public key up front, so the host's identity has to
    // exist before either connection is made.
    Bytes hostKey(hostIdentity.publicKey().begin(), hostIdentity.publicKey().end());
    host = ControlConnection::make(std::move(hostStream),
                                   ControlRole::server([](const HandshakeHello&) { return HandshakeDecision::accept(); }),
                                   hostIdentity, hostDevice, queues);
    phone = ControlConnection::make(std::move(phoneStream), ControlRole::client(hostKey, std::nullopt),
                                    StaticIdentity::generate(), phoneDevice, queues);
    // The handlers capture the record and not `this`, so they can still run once this object is
    // gone.
    host->start(callbacks_, [record = record_](ControlConnection::Event e) { record->add(false, std::move(e)); });
    phone->start(callbacks_, [record = record_](ControlConnection::Event e) { record->add(true, std::move(e)); });
}

ControlOverStreams::~ControlOverStreams() {
    phone->close();
    host->close();
}

// Sorts events by the end that received them: phoneMessages are those that reached the phone. A
// later Ready replaces the earlier one, messages add up, and other events only wake the waiters,
// whose conditions they do not change.
void ControlOverStreams::Record::add(bool isPhone, ControlConnection::Event event) {
    std::lock_guard lock(mutex);
    if (auto* ready = std::get_if<ControlConnection::Ready>(&event)) {
        (isPhone ? phoneReady : hostReady) = *ready;
    } else if (auto* message = std::get_if<ControlConnection::Message>(&event)) {
        (isPhone ? phoneMessages : hostMessages).push_back(message->message);
    }
    changed.notify_all();
}

bool ControlOverStreams::waitReady(std::chrono::milliseconds wait) {
    std::unique_lock lock(record_->mutex);
    return record_->changed.wait_for(lock, wait, [&] { return record_->phoneReady && record_->hostReady; });
}

// Counts all messages since the start, not since the last call: after a wait for 1, a wait for 2
// needs one more at each end.
bool ControlOverStreams::waitMessages(std::size_t count, std::chrono::milliseconds wait) {
    std::unique_lock lock(record_->mutex);
    return record_->changed.wait_for(lock, wait, [&] {
        return record_->phoneMessages.size() >= count && record_->hostMessages.size() >= count;
    });
}

// Returns a copy taken under the lock, empty until that side has become ready.
std::optional<ControlConnection::Ready> ControlOverStreams::ready(bool phoneSide) const {
    std::lock_guard lock(record_->mutex);
    return phoneSide ? record_->phoneReady : record_->hostReady;
}

std::vector<ControlMessage> ControlOverStreams::messages(bool phoneSide) const {
    std::lock_guard lock(record_->mutex);
    return phoneSide ? record_->phoneMessages : record_->hostMessages;
}

} // namespace ombrel::testing
