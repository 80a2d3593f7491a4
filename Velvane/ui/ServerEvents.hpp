#pragma once

#include "Velvane/server/CompanionServer.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>

namespace velvane {

// The server has one observer; the tray and every open window listen through this one, which takes
// that place and tells each of them in turn. Main queue only.
class ServerEvents {
public:
    using Listener = std::function<void(CompanionServer::Property)>;
    using Token = std::uint64_t;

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
    std::shared_ptr<std::map<Token, Listener>> listeners_ = std::make_shared<std::map<Token, Listener>>();
    Token next_ = 1;
};

} // namespace velvane
