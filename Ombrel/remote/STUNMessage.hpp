#pragma once

#include "Ombrel/coding/Bytes.hpp"
#include "Ombrel/remote/SocketAddress.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>

namespace ombrel {

// The part of the STUN standard (RFC 5389) this transport speaks: Binding requests without
// attributes, and Binding success responses read for their (XOR-)mapped address.
namespace STUNMessage {

using TransactionID = std::array<std::uint8_t, 12>;

inline constexpr std::uint32_t magicCookie = 0x2112A442;
inline constexpr std::uint16_t bindingRequestType = 0x0001;
inline constexpr std::uint16_t bindingSuccessType = 0x0101;
inline constexpr std::uint16_t mappedAddressType = 0x0001;
inline constexpr std::uint16_t xorMappedAddressType = 0x0020;

struct BindingSuccess {
    TransactionID transactionID{};
    SocketAddress mapped;
};

// At least 20 bytes, the two top bits of the first byte clear, the magic cookie, and a length field
// that is a multiple of 4 and matches the datagram exactly. Remote datagrams never pass.
bool isMessage(std::span<const std::uint8_t> datagram);
Bytes bindingRequest(const TransactionID& transactionID);
// The XOR-MAPPED-ADDRESS if one decodes, else the MAPPED-ADDRESS; none for anything else.
std::optional<BindingSuccess> decodeBindingSuccess(std::span<const std::uint8_t> datagram);
// 12 bytes from the system's random source.
TransactionID transactionID();
// An address attribute's value: plain without a transaction ID, XOR-decoded with one.
std::optional<SocketAddress> parseAddress(std::span<const std::uint8_t> value,
                                          const TransactionID* transactionID = nullptr);

} // namespace STUNMessage

} // namespace ombrel
