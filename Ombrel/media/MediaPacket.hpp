#pragma once

#include "Ombrel/media/MediaPacketHeader.hpp"
#include "Ombrel/crypto/SessionKey.hpp"
#include "Ombrel/coding/Bytes.hpp"

#include <cstddef>
#include <cstdint>
#include <span>

namespace ombrel {

class Opener;
class Sealer;

// Sealing and opening of media datagrams: the clear 16-byte header, then the payload sealed with
// AES-256-GCM under the direction's media key, with the header's sequence number as the nonce
// counter and the 16 header bytes, exactly as sent, as additional authenticated data.
namespace MediaPacket {

// Header plus tag: a datagram is always this much longer than its payload.
inline constexpr std::size_t overhead = 32;
inline constexpr std::size_t tagSize = 16;

struct Opened {
    MediaPacketHeader header;
    Bytes payload;
};

// Throws what sealing throws (a library failure; never caused by the data).
Bytes seal(std::span<const std::uint8_t> payload, const MediaPacketHeader& header, const SessionKey& key);
// The same with a key that is already expanded: the path for a stream of datagrams.
Bytes seal(std::span<const std::uint8_t> payload, const MediaPacketHeader& header, Sealer& sealer);
// Seals in place: `datagram` holds room for the header, then the payload, then room for the tag.
void sealInPlace(std::span<std::uint8_t> datagram, const MediaPacketHeader& header, Sealer& sealer);

// Throws CryptoError: malformedPacket when the header does not parse or fewer than 16 bytes follow
// it; authenticationFailed when any byte was changed, the reserved one included, or the key is
// not the sealer's.
Opened open(std::span<const std::uint8_t> datagram, const SessionKey& key);
Opened open(std::span<const std::uint8_t> datagram, Opener& opener);

} // namespace MediaPacket

} // namespace ombrel
