/*
 * Passes the server's property changes on to a list of listeners.
 */
#include "Velvane/ui/ServerEvents.hpp"

namespace velvane {

ServerEvents::ServerEvents(std::shared_ptr<CompanionServer> server) : server_(std::move(server)) {
    // Held weakly, so a notification after this object is gone finds no list and does nothing.
    std::weak_ptr<Listeners> weak = listeners_;
    server_->setObserver([weak](CompanionServer::Property property) {
        if (auto listeners = weak.lock()) listeners->notify(property);
    });
}

ServerEvents::~ServerEvents() { server_->setObserver(nullptr); }

ServerEvents::Token ServerEvents::add(Listener listener) { return listeners_->add(std::move(listener)); }

void ServerEvents::remove(Token token) { listeners_->remove(token); }

} // namespace velvane
