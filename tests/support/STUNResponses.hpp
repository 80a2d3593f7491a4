#pragma once

// What a small STUN responder answers: Binding success responses built by hand, for tests that
// must never reach a public server.

#include "Ombrel/coding/ByteOrder.hpp"
#include "Ombrel/remote/STUNMessage.hpp"

#include <optional>

namespace ombrel::testing {

// The value of an address attribute, XOR-coded with the transaction ID when one is given.
inline Bytes stunAddressValue(const SocketAddress& address, const STUNMessage::TransactionID* xorWith) {
    Bytes raw = address.bytes();
    std::uint16_t port = address.port();
    if (xorWith) {
        port ^= 0x2112;
        Bytes key = {0x21, 0x12, 0xA4, 0x42};
        key.insert(key.end(), xorWith->begin(), xorWith->end());
        for (std::size_t i = 0; i < raw.size(); ++i) raw[i] ^= key[i];
    }
    Bytes value = {0, static_cast<std::uint8_t>(raw.size() == 4 ? 1 : 2)};
    appendUInt16BigEndian(value, port);
    value.insert(value.end(), raw.begin(), raw.end());
    return value;
}

struct STUNAttribute {
    std::uint16_t type;
    Bytes value;
};

// A message of the given type with the attributes in order, each padded to 4 bytes.
inline Bytes stunMessage(std::uint16_t type, const STUNMessage::TransactionID& id,
                         const std::vector<STUNAttribute>& attributes) {
    Bytes body;
    for (const auto& attribute : attributes) {
        appendUInt16BigEndian(body, attribute.type);
        appendUInt16BigEndian(body, static_cast<std::uint16_t>(attribute.value.size()));
        body.insert(body.end(), attribute.value.begin(), attribute.value.end());
        while (body.size() % 4 != 0) body.push_back(0);
    }
    Bytes out;
    appendUInt16BigEndian(out, type);
    appendUInt16BigEndian(out, static_cast<std::uint16_t>(body.size()));
    appendUInt32BigEndian(out, STUNMessage::magicCookie);
    out.insert(out.end(), id.begin(), id.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// The answer a server gives to a Binding request from `mapped`.
inline Bytes stunBindingSuccess(const STUNMessage::TransactionID& id, const SocketAddress& mapped) {
    return stunMessage(STUNMessage::bindingSuccessType, id,
                       {{STUNMessage::xorMappedAddressType, stunAddressValue(mapped, &id)}});
}

// The transaction ID of a Binding request, or none for anything else.
inline std::optional<STUNMessage::TransactionID> stunRequestID(std::span<const std::uint8_t> datagram) {
    if (!STUNMessage::isMessage(datagram) || datagram[0] != 0 || datagram[1] != 1) return std::nullopt;
    STUNMessage::TransactionID id{};
    std::copy(datagram.begin() + 8, datagram.begin() + 20, id.begin());
    return id;
}

} // namespace ombrel::testing
