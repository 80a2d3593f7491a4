#pragma once

#include "Velvane/server/CompanionServer.hpp"

#include "Ombrel/runtime/ObserverList.hpp"

#include <memory>

namespace velvane {

// The server has one observer; the tray and every open window listen through this one, which takes
// that place and tells each of them in turn. Main queue only.
class ServerEvents {
public:
    using Listeners = ombrel::ObserverList<CompanionServer::Property>;
    using Listener = Listeners::Observer;
    using Token = Listeners::Token;

    explicit ServerEvents(std::shared_ptr<CompanionServer> server);
    ~ServerEvents();
    ServerEvents(const ServerEvents&) = delete;
    ServerEvents& operator=(const ServerEvents&) = delete;

    Token add(Listener listener);
    void remove(Token token);
    const std::shared_ptr<CompanionServer>& server() const { return server_; }

private:
    std::shared_ptr<CompanionServer> server_;
    // Shared with the server's observer, which may outlive this object by a moment.
    std::shared_ptr<Listeners> listeners_ = std::make_shared<Listeners>();
};

} // namespace velvane
