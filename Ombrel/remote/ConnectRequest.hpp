#pragma once

#include "Ombrel/coding/Bytes.hpp"
#include "Ombrel/remote/SocketAddress.hpp"
#include "Ombrel/runtime/Clock.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ombrel {

// A phone's wish to connect: a fresh connection identifier and token, and the phone's addresses.
struct ConnectRequest {
    static constexpr Duration lifetime = std::chrono::seconds(60);
    // A request may claim to live at most this long from the reader's now.
    static constexpr Duration longestAcceptedLife = std::chrono::seconds(120);
    static constexpr std::size_t tokenSize = 16;
    static constexpr std::size_t maxCandidates = 16;

    std::string id;
    std::string macID;
    std::uint64_t connectionID = 0;
    Bytes token;
    std::vector<SocketAddress> candidates;
    WallTime expiresAt{};
    // The store's own creation time; present only on requests read back from the store.
    std::optional<WallTime> createdAt;

    // A new request with a random UUID, connection identifier and token, expiring 60 s after `now`.
    static ConnectRequest make(std::string macID, std::vector<SocketAddress> candidates, WallTime now);

    // The store's creation time decides when it has one; the writer's clock only otherwise.
    WallTime effectiveExpiry() const;
    bool isExpired(WallTime now) const { return now >= effectiveExpiry(); }
    bool isWellFormed(WallTime now) const;

    bool operator==(const ConnectRequest&) const = default;
};

} // namespace ombrel
