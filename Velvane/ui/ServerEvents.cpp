#include "Velvane/ui/ServerEvents.hpp"

namespace velvane {

ServerEvents::ServerEvents(std::shared_ptr<CompanionServer> server) : server_(std::move(server)) {
    std::weak_ptr<std::map<Token, Listener>> weak = listeners_;
    server_->setObserver([weak](CompanionServer::Property property) {
        auto listeners = weak.lock();
        if (!listeners) return;
        // A copy: a listener may close a window, which stops listening, while being told.
        const auto now = *listeners;
        for (const auto& [token, listener] : now)
            if (listeners->count(token)) listener(property);
    });
}

ServerEvents::~ServerEvents() { server_->setObserver(nullptr); }

ServerEvents::Token ServerEvents::add(Listener listener) {
    const Token token = next_++;
    listeners_->emplace(token, std::move(listener));
    return token;
}

void ServerEvents::remove(Token token) { listeners_->erase(token); }

} // namespace velvane
