/*
 * Builds connection requests and checks the limits a reader puts on them.
 */
#include "Ombrel/remote/ConnectRequest.hpp"

#include "Ombrel/crypto/Crypto.hpp"
#include "Ombrel/crypto/RandomUUID.hpp"

#include <cstring>

namespace ombrel {

ConnectRequest ConnectRequest::make(std::string macID, std::vector<SocketAddress> candidates, WallTime now) {
    ConnectRequest request;
    request.id = randomUUID();
    request.macID = std::move(macID);
    std::uint8_t raw[8];
    fillRandom(raw);
    // Byte order does not matter here, as the eight bytes are random.
    std::memcpy(&request.connectionID, raw, sizeof raw);
    request.token.resize(tokenSize);
    fillRandom(request.token);
    request.candidates = std::move(candidates);
    request.expiresAt = now + std::chrono::duration_cast<WallTime::duration>(lifetime);
    return request;
}

WallTime ConnectRequest::effectiveExpiry() const {
    if (createdAt) return *createdAt + std::chrono::duration_cast<WallTime::duration>(lifetime);
    return expiresAt;
}

bool ConnectRequest::isWellFormed(WallTime now) const {
    if (token.size() != tokenSize) return false;
    if (candidates.empty() || candidates.size() > maxCandidates) return false;
    // Bounds the expiry from above only: a creation time 70 s ahead gives 130 s and fails, while
    // an expired request gives a negative value and passes, leaving that case to isExpired().
    return effectiveExpiry() - now <= longestAcceptedLife;
}

} // namespace ombrel
