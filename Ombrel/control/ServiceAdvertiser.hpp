#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ombrel {

// One DNS-SD service to announce on the local network, in the default domain.
struct ServiceRegistration {
    std::string name;
    std::string type; // "_service._tcp"
    std::uint16_t port = 0;
    std::vector<std::pair<std::string, std::string>> txt;

    bool operator==(const ServiceRegistration&) const = default;
};

// Announces one service at a time. Announcing is best effort: an advertiser that cannot reach the
// system's DNS-SD service logs that and keeps trying in the background; nothing fails for it.
// May be called from any thread.
class ServiceAdvertiser {
public:
    virtual ~ServiceAdvertiser() = default;
    // Starts announcing `registration`, replacing any earlier one.
    virtual void advertise(ServiceRegistration registration) = 0;
    // Stops announcing. Harmless when nothing is announced.
    virtual void withdraw() = 0;
};

} // namespace ombrel
