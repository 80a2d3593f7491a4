/*
 * Turns command line options into a punched stream to a host whose key is pinned. `reachAway`
 * reads the options first, so most usage mistakes throw before a socket is opened, then opens the
 * endpoint, joins it to the rendezvous store and blocks until the asynchronous connect reports.
 * Everything that must live as long as the stream sits in `AwayPath`, so an early return tears it
 * down as well.
 */
#include "AwayReach.hpp"

#include "Ombrel/coding/Base64.hpp"
#include "Ombrel/crypto/StaticIdentity.hpp"
#include "Ombrel/remote/RemoteAccessConnect.hpp"
#include "Ombrel/remote/RemoteEndpointPunching.hpp"
#include "Ombrel/remote/RendezvousSignaling.hpp"
#include "Ombrel/remote/UDPSocketError.hpp"
#include "Ombrel/rendezvous/PostgresRecordDatabase.hpp"

#include <future>
#include <ostream>

namespace ombrel::client {

AwayPath::~AwayPath() {
    // The endpoint was opened on `pool`, so it is cancelled while that pool still runs. It is null
    // when opening the socket failed.
    if (endpoint) endpoint->cancel();
    slowPool.stop();
    pool.stop();
}

ControlRole pinnedHost(const ClientOptions& options) {
    auto macKey = base64::decode(options.required("mac-key"));
    if (!macKey || macKey->size() != StaticIdentity::keySize) {
        throw UsageError("--mac-key needs the Mac's 32-byte public key in Base64");
    }
    return ControlRole::client(*macKey);
}

std::unique_ptr<AwayPath> reachAway(const ClientOptions& options, std::ostream& err) {
    const std::string macID = options.required("mac-id");
    auto role = pinnedHost(options);
    std::vector<STUNServer> stun;
    for (const auto& text : options.values("stun")) {
        auto server = STUNServer::parse(text);
        if (!server) throw UsageError("--stun needs HOST:PORT");
        stun.push_back(*server);
    }
    if (stun.empty()) stun = STUNServer::defaults();
    const auto punch = parseSeconds(options.value("punch-seconds"), 20, "punch-seconds");

    auto entry = RendezvousServiceEntry::find(options.value("service").value_or(RendezvousServiceEntry::defaultName));
    if (!entry) {
        err << "away: no rendezvous service entry is configured\n";
        return nullptr;
    }
    auto path = std::make_unique<AwayPath>();
    path->role = std::move(role);
    try {
        path->endpoint = RemoteEndpoint::open(path->pool, 0);
    } catch (const UDPSocketError& e) {
        err << "away: " << e.what() << "\n";
        return nullptr;
    }
    auto queue = path->pool.makeQueue("ombrel-client.Rendezvous");
    // Blocking queries get `slowPool`, so they cannot hold up the threads of `pool` that carry the
    // punch.
    auto database = PostgresRecordDatabase::make({*entry, std::nullopt, std::chrono::hours(24)},
                                                 path->slowPool.context(), path->slowPool.makeQueue("ombrel-client.Store"),
                                                 queue);
    RemoteAccessConnect::Options connect;
    connect.macID = macID;
    connect.signaling = RendezvousSignaling::make(database, queue, path->clock);
    connect.endpoint = std::make_shared<RemoteEndpointPunching>(path->endpoint);
    connect.candidates = RemoteEndpointPunching::gathering(path->endpoint, stun, 1.5);
    connect.timeout = std::chrono::duration<double>(punch).count();

    // Shared with the callback, which may still run after this function has given up and returned.
    auto promise = std::make_shared<std::promise<RemoteAccessConnect::Result>>();
    auto future = promise->get_future();
    auto running = RemoteAccessConnect::start(connect, queue, [promise](RemoteAccessConnect::Result r) {
        promise->set_value(std::move(r));
    });
    // The store's calls and the punch have bounds of their own; this one only guards against a hang.
    if (future.wait_for(punch + std::chrono::seconds(30)) != std::future_status::ready) {
        running->cancel();
        // Cancelling should still deliver a result, so it gets five more seconds. With the default
        // punch of 20 s the wait is at most 20 + 30 + 5 = 55 s.
        if (future.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
            err << "away: timed out\n";
            return nullptr;
        }
    }
    auto result = future.get();
    if (auto* error = std::get_if<RemoteAccessError>(&result)) {
        err << "away: " << error->description() << "\n";
        return nullptr;
    }
    auto& session = std::get<RemoteAccessSession>(result);
    // The stream goes into `path` beside the endpoint and pools it depends on, so the caller has
    // one object to keep.
    path->stream = session.stream;
    path->connectionID = session.connectionID;
    return path;
}

} // namespace ombrel::client
