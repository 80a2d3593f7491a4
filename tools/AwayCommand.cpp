#include "Commands.hpp"
#include "MessageExchange.hpp"

#include "Ombrel/coding/Base64.hpp"
#include "Ombrel/crypto/StaticIdentity.hpp"
#include "Ombrel/remote/RemoteAccessConnect.hpp"
#include "Ombrel/remote/RemoteEndpointPunching.hpp"
#include "Ombrel/remote/RemoteStream.hpp"
#include "Ombrel/remote/RendezvousSignaling.hpp"
#include "Ombrel/remote/UDPSocketError.hpp"
#include "Ombrel/rendezvous/PostgresRecordDatabase.hpp"
#include "Ombrel/runtime/BootTimeClock.hpp"

#include <future>
#include <ostream>

namespace ombrel::client {

int runAway(const std::vector<std::string>& words, std::ostream& out, std::ostream& err) {
    auto options = ClientOptions::parse(words);
    auto known = exchangeOptions;
    known.insert(known.end(), {"mac-id", "mac-key", "service", "stun", "punch-seconds"});
    options.allowOnly(known);
    options.required("identity");
    const std::string macID = options.required("mac-id");
    auto macKey = base64::decode(options.required("mac-key"));
    if (!macKey || macKey->size() != StaticIdentity::keySize) {
        throw UsageError("--mac-key needs the Mac's 32-byte public key in Base64");
    }
    std::vector<STUNServer> stun;
    for (const auto& text : options.values("stun")) {
        auto server = STUNServer::parse(text);
        if (!server) throw UsageError("--stun needs HOST:PORT");
        stun.push_back(*server);
    }
    if (stun.empty()) stun = STUNServer::defaults();
    const auto punch = parseSeconds(options.value("punch-seconds"), 20, "punch-seconds");
    const auto timeout = parseSeconds(options.value("timeout"), 15);

    auto entry = RendezvousServiceEntry::find(options.value("service").value_or(RendezvousServiceEntry::defaultName));
    if (!entry) {
        err << "away: no rendezvous service entry is configured\n";
        return 1;
    }

    ThreadPool pool(2);
    BootTimeClock clock;
    std::shared_ptr<RemoteEndpoint> endpoint;
    try {
        endpoint = RemoteEndpoint::open(pool, 0);
    } catch (const UDPSocketError& e) {
        err << "away: " << e.what() << "\n";
        return 1;
    }
    auto queue = pool.makeQueue("ombrel-client.Rendezvous");
    auto database = PostgresRecordDatabase::make({*entry, std::nullopt, std::chrono::hours(24)}, pool.context(),
                                                 pool.makeQueue("ombrel-client.Store"), queue);
    RemoteAccessConnect::Options connectOptions;
    connectOptions.macID = macID;
    connectOptions.signaling = RendezvousSignaling::make(database, queue, clock);
    connectOptions.endpoint = std::make_shared<RemoteEndpointPunching>(endpoint);
    connectOptions.candidates = RemoteEndpointPunching::gathering(endpoint, stun, 1.5);
    connectOptions.timeout = std::chrono::duration<double>(punch).count();

    auto promise = std::make_shared<std::promise<RemoteAccessConnect::Result>>();
    auto future = promise->get_future();
    auto connect = RemoteAccessConnect::start(connectOptions, queue, [promise](RemoteAccessConnect::Result r) {
        promise->set_value(std::move(r));
    });
    // Reading the store and punching have their own bounds; this one only guards against a hang.
    if (future.wait_for(punch + timeout) != std::future_status::ready) {
        connect->cancel();
        future.wait_for(std::chrono::seconds(5));
        err << "away: timed out\n";
        endpoint->cancel();
        pool.stop();
        return 1;
    }
    auto result = future.get();
    if (auto* error = std::get_if<RemoteAccessError>(&result)) {
        err << "away: " << error->description() << "\n";
        endpoint->cancel();
        pool.stop();
        return 1;
    }
    auto session = std::get<RemoteAccessSession>(result);
    const int status = exchangeMessages(options, {}, ControlRole::client(*macKey), out, err, nullptr, session.stream);
    endpoint->cancel();
    pool.stop();
    return status;
}

} // namespace ombrel::client
