/*
 * Writes Binding requests and reads Binding success responses as big-endian bytes. Decoding first
 * checks the header as a whole, then walks the attributes and hands address values to
 * parseAddress, which undoes the XOR when given the transaction ID. Malformed input ends in an
 * empty result rather than an exception.
 */
#include "Ombrel/remote/STUNMessage.hpp"

#include "Ombrel/coding/ByteOrder.hpp"
#include "Ombrel/crypto/Crypto.hpp"
#include "Ombrel/remote/DatagramReader.hpp"
#include "Ombrel/remote/RemotePacketError.hpp"

#include <algorithm>

namespace ombrel::STUNMessage {

bool isMessage(std::span<const std::uint8_t> datagram) {
    // The size check comes first because the reads below are dereferenced without a check of their
    // own.
    if (datagram.size() < 20 || datagram[0] >= 0x40) return false;
    if (readUInt32BigEndian(datagram, 4) != magicCookie) return false;
    std::uint16_t length = *readUInt16BigEndian(datagram, 2);
    // The length field leaves out the 20-byte header: a response with one 12-byte attribute says
    // 12 and is 32 bytes long.
    return length % 4 == 0 && datagram.size() == 20u + length;
}

Bytes bindingRequest(const TransactionID& transactionID) {
    Bytes out;
    out.reserve(20);
    appendUInt16BigEndian(out, bindingRequestType);
    appendUInt16BigEndian(out, 0);
    appendUInt32BigEndian(out, magicCookie);
    out.insert(out.end(), transactionID.begin(), transactionID.end());
    return out;
}

TransactionID transactionID() {
    TransactionID id{};
    fillRandom(id);
    return id;
}

std::optional<SocketAddress> parseAddress(std::span<const std::uint8_t> value, const TransactionID* transactionID) {
    if (value.size() < 4) return std::nullopt;
    std::size_t addressLength = 0;
    if (value[1] == 0x01) {
        addressLength = 4;
    } else if (value[1] == 0x02) {
        addressLength = 16;
    } else {
        return std::nullopt;
    }
    // Exactly 8 bytes for IPv4 or 20 for IPv6, so the copy below stays inside the value.
    if (value.size() != 4 + addressLength) return std::nullopt;
    std::uint16_t port = *readUInt16BigEndian(value, 2);
    std::array<std::uint8_t, 16> address{};
    std::copy_n(value.begin() + 4, addressLength, address.begin());
    if (transactionID) {
        // The port is masked with the cookie's upper half, 0x2112: 0x3326 on the wire becomes
        // 0x1234.
        port ^= static_cast<std::uint16_t>(magicCookie >> 16);
        // The mask is the cookie followed by the transaction ID. An IPv4 address uses just the
        // four cookie bytes, an IPv6 address all sixteen.
        std::array<std::uint8_t, 16> key{};
        storeUInt32BigEndian(key.data(), magicCookie);
        std::copy(transactionID->begin(), transactionID->end(), key.begin() + 4);
        for (std::size_t i = 0; i < addressLength; ++i) address[i] ^= key[i];
    }
    return SocketAddress::fromBytes(std::span<const std::uint8_t>(address.data(), addressLength), port, 0);
}

std::optional<BindingSuccess> decodeBindingSuccess(std::span<const std::uint8_t> datagram) {
    if (!isMessage(datagram)) return std::nullopt;
    try {
        DatagramReader reader(datagram);
        if (reader.readUInt16() != bindingSuccessType) return std::nullopt;
        std::size_t remaining = reader.readUInt16();
        if (reader.readUInt32() != magicCookie) return std::nullopt;
        TransactionID id{};
        auto idBytes = reader.readBytes(12);
        std::copy(idBytes.begin(), idBytes.end(), id.begin());

        std::optional<SocketAddress> plain;
        std::optional<SocketAddress> xored;
        while (remaining > 3) {
            std::uint16_t type = reader.readUInt16();
            std::size_t length = reader.readUInt16();
            // Values are padded to a multiple of 4, while the length field counts the bare value:
            // length 5 takes up 8 bytes, length 8 stays 8.
            std::size_t padded = (length + 3) / 4 * 4;
            // The loop condition guarantees at least 4 remaining, so this subtraction cannot wrap.
            if (remaining - 4 < padded) return std::nullopt;
            remaining -= 4 + padded;
            auto value = reader.readBytes(static_cast<std::ptrdiff_t>(length));
            reader.readBytes(static_cast<std::ptrdiff_t>(padded - length));
            if (type == mappedAddressType && !plain) {
                plain = parseAddress(value);
            } else if (type == xorMappedAddressType && !xored) {
                xored = parseAddress(value, &id);
            }
        }
        // Chosen after the whole walk, so the order of the attributes does not matter.
        if (xored) return BindingSuccess{id, *xored};
        if (plain) return BindingSuccess{id, *plain};
    } catch (const RemotePacketError&) {
    }
    return std::nullopt;
}

} // namespace ombrel::STUNMessage
