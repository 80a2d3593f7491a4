/*
 * Wires remote access together from two factories, which RemoteAccessHost receives instead of
 * finished objects. One builds the signaling over the record database, the other opens a UDP
 * endpoint and wraps it for punching and media. Without a service entry neither is made.
 */
#include "Velvane/app/RemoteAccessAssembly.hpp"

#include "Velvane/remote/RemoteAccessHost.hpp"
#include "Velvane/remote/RemoteEndpointMedia.hpp"
#include "Velvane/services/UnavailableServices.hpp"

#include "Ombrel/remote/RemoteEndpointPunching.hpp"
#include "Ombrel/remote/RendezvousSignaling.hpp"
#include "Ombrel/rendezvous/PostgresRecordDatabase.hpp"
#include "Ombrel/runtime/ThreadPool.hpp"

namespace velvane {

std::shared_ptr<RemoteAccessHosting> makeRemoteAccess(ombrel::ThreadPool& pool, ombrel::ThreadPool& slowPool,
                                                      ombrel::QueuePtr mainQueue,
                                                      const ombrel::Clock& uptime, const ombrel::UserDefaults& defaults,
                                                      std::string deviceID) {
    auto entry = ombrel::RendezvousServiceEntry::find();
    if (!entry) return std::make_shared<unavailable::RemoteAccess>();
    auto stunServers = ombrel::STUNServer::configured(defaults);

    // The factories keep references to the pools and to the clock, so these must outlive any call
    // of them; the entry, the queue pointer and the server list are captured as copies.
    RemoteAccessHost::Factories factories;
    // The store's queries block until the store answers.
    factories.backend = [&slowPool, mainQueue, &uptime, entry = *entry](std::function<void(ombrel::RecordPush)> onPush) {
        auto database = ombrel::PostgresRecordDatabase::make({entry, std::nullopt, std::chrono::hours(24)},
                                                             slowPool.context(), slowPool.makeQueue("Velvane.Rendezvous"),
                                                             mainQueue);
        database->setPushHandler(std::move(onPush));
        return std::shared_ptr<ombrel::RemoteSignaling>(ombrel::RendezvousSignaling::make(database, mainQueue, uptime));
    };
    factories.endpoint = [&pool, stunServers] {
        auto endpoint = ombrel::RemoteEndpoint::open(pool, 0);
        RemoteAccessHost::Endpoint e;
        // Punching, media and candidate gathering share one endpoint, so the candidates describe
        // the same socket that the media then uses.
        e.punching = std::make_shared<ombrel::RemoteEndpointPunching>(endpoint);
        e.media = std::make_shared<RemoteEndpointMedia>(endpoint);
        e.candidates = ombrel::RemoteEndpointPunching::gathering(endpoint, stunServers, 1.5);
        return e;
    };
    // Moving mainQueue is fine here only because the backend factory has already captured its own
    // copy.
    return RemoteAccessHost::make(std::move(deviceID), std::move(factories), std::move(mainQueue), uptime);
}

} // namespace velvane
