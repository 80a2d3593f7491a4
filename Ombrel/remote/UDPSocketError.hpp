#pragma once

#include <stdexcept>
#include <string>

namespace ombrel {

// Why a UDP socket could not be opened: the failing system call ("socket",
// "setsockopt(IPV6_V6ONLY)", "fcntl", "bind", "getsockname") and its errno value. The description
// is the system's text for that errno.
class UDPSocketError : public std::runtime_error {
public:
    UDPSocketError(std::string call, int code);

    const std::string& call() const { return call_; }
    int code() const { return code_; }

    friend bool operator==(const UDPSocketError& a, const UDPSocketError& b) {
        return a.call_ == b.call_ && a.code_ == b.code_;
    }

private:
    std::string call_;
    int code_;
};

} // namespace ombrel
