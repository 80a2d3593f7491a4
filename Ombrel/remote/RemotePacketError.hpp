#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace ombrel {

// Why a remote datagram could not be decoded. Callers drop such datagrams without an answer.
class RemotePacketError : public std::runtime_error {
public:
    enum class Kind { unknownType, invalid, truncated };

    static RemotePacketError unknownType(std::uint8_t type);
    static RemotePacketError invalid(std::string reason);
    static RemotePacketError truncated();

    Kind kind() const { return kind_; }
    std::uint8_t type() const { return type_; }           // for unknownType
    const std::string& reason() const { return reason_; } // for invalid

    friend bool operator==(const RemotePacketError& a, const RemotePacketError& b) {
        return a.kind_ == b.kind_ && a.type_ == b.type_ && a.reason_ == b.reason_;
    }

private:
    RemotePacketError(Kind kind, std::uint8_t type, std::string reason, const std::string& text)
        : std::runtime_error(text), kind_(kind), type_(type), reason_(std::move(reason)) {}

    Kind kind_;
    std::uint8_t type_;
    std::string reason_;
};

} // namespace ombrel
