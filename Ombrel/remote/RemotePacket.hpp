#pragma once

#include "Ombrel/coding/Bytes.hpp"
#include "Ombrel/remote/RemotePacketError.hpp"
#include "Ombrel/remote/RemoteRole.hpp"
#include "Ombrel/remote/StreamSegment.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <variant>

namespace ombrel {

// Every datagram two endpoints exchange over a punched path, apart from STUN: a type byte from a
// range STUN never uses, the 64-bit connection ID that routes it, and the body of its kind.
// Only probes and their acknowledgements are authenticated here; the rest is accepted only from a
// connection's nominated path and protected by the layers above.
struct RemotePacket {
    static constexpr std::uint8_t probeType = 0xC1;
    static constexpr std::uint8_t probeAckType = 0xC2;
    static constexpr std::uint8_t streamType = 0xC3;
    static constexpr std::uint8_t mediaType = 0xC4;
    static constexpr std::uint8_t keepaliveType = 0xC5;
    static constexpr std::size_t proofLength = 16;
    static constexpr std::size_t headerSize = 9;

    // Mixed into the keyed computations; both ends of a deployment share them.
    static constexpr std::string_view proofLabel = "ombrel.remote.probe.v1";  // 22 bytes
    static constexpr std::string_view sequenceLabel = "ombrel.remote.isn.v1";  // 20 bytes

    struct Probe {
        std::uint64_t connectionID = 0;
        RemoteRole role = RemoteRole::initiator; // the sender's role
        bool nominate = false;
        std::uint32_t seq = 0;
        Bytes proof; // 16 bytes on the wire
        friend bool operator==(const Probe&, const Probe&) = default;
    };
    // `seq` echoes the probe it answers; `role` is the acknowledging side's own.
    struct ProbeAck {
        std::uint64_t connectionID = 0;
        RemoteRole role = RemoteRole::initiator;
        bool nominate = false;
        std::uint32_t seq = 0;
        Bytes proof;
        friend bool operator==(const ProbeAck&, const ProbeAck&) = default;
    };
    struct Stream {
        std::uint64_t connectionID = 0;
        StreamSegment segment;
        friend bool operator==(const Stream&, const Stream&) = default;
    };
    // An opaque media datagram, never empty on the wire.
    struct Media {
        std::uint64_t connectionID = 0;
        Bytes packet;
        friend bool operator==(const Media&, const Media&) = default;
    };
    struct Keepalive {
        std::uint64_t connectionID = 0;
        friend bool operator==(const Keepalive&, const Keepalive&) = default;
    };
    using Kind = std::variant<Probe, ProbeAck, Stream, Media, Keepalive>;

    Kind kind;

    std::uint64_t connectionID() const;

    // At least one byte, the first 0xC1 to 0xC5: tells remote datagrams from noise.
    static bool isPacket(std::span<const std::uint8_t> datagram);
    // A probe's or acknowledgement's proof must be 16 bytes (a programming error otherwise).
    Bytes encoded() const;
    // Throws RemotePacketError.
    static RemotePacket decode(std::span<const std::uint8_t> datagram);

    // The first 16 bytes of HMAC-SHA256, keyed by the connection's token, over the label, the type
    // byte, the connection ID, the sender's role, the nominate flag and the sequence number.
    static Bytes probeProof(std::span<const std::uint8_t> token, std::uint8_t type, std::uint64_t connectionID,
                            RemoteRole role, bool nominate, std::uint32_t seq);
    // True only for a probe or acknowledgement whose proof matches its own fields; compares in
    // constant time.
    bool verifyProof(std::span<const std::uint8_t> token) const;
    // The first sequence number the side in `role` uses on the connection's reliable stream.
    static std::uint32_t initialSequenceNumber(std::span<const std::uint8_t> token, std::uint64_t connectionID,
                                               RemoteRole role);

    friend bool operator==(const RemotePacket&, const RemotePacket&) = default;
};

} // namespace ombrel
