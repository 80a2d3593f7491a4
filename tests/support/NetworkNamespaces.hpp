#pragma once

// The two-site topology of tests/support/netns/topology.sh, for tests that run endpoints behind
// address translators. Sockets belong to the namespace of the thread that makes them, so a test
// makes each socket inside a NamespaceScope and then uses it from any thread.

#include "Ombrel/remote/SocketAddress.hpp"

#include <optional>
#include <string>

namespace ombrel::testing {

class NamespaceTopology {
public:
    enum class Translation { preserving, symmetric };

    // Site A's machine 10.0.1.2 behind router A (public 203.0.113.2), site B's 10.0.2.2 behind
    // router B (public 198.51.100.2), the internet's service address 192.0.2.1.
    static constexpr const char* siteAAddress = "10.0.1.2";
    static constexpr const char* siteBAddress = "10.0.2.2";
    static constexpr const char* serviceAddress = "192.0.2.1";

    // Why namespaces cannot be made here (not root, no ip or nft), or nothing.
    static std::optional<std::string> unavailableReason();

    // Sets the topology up under `prefix`; `error()` tells why when it failed.
    NamespaceTopology(std::string prefix, Translation translation);
    // Removes every namespace of the prefix.
    ~NamespaceTopology();
    NamespaceTopology(const NamespaceTopology&) = delete;
    NamespaceTopology& operator=(const NamespaceTopology&) = delete;

    bool isUp() const { return !error_; }
    const std::optional<std::string>& error() const { return error_; }
    // "<prefix>-a", "<prefix>-b", "<prefix>-ra", "<prefix>-rb", "<prefix>-inet".
    std::string name(const std::string& role) const { return prefix_ + "-" + role; }

private:
    std::string prefix_;
    std::optional<std::string> error_;
};

// Puts the calling thread into a named network namespace until the scope ends.
class NamespaceScope {
public:
    explicit NamespaceScope(const std::string& name);
    ~NamespaceScope();
    NamespaceScope(const NamespaceScope&) = delete;
    NamespaceScope& operator=(const NamespaceScope&) = delete;

private:
    int previous_ = -1;
};

} // namespace ombrel::testing
