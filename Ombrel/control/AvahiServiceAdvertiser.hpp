#pragma once

#include "Ombrel/control/ServiceAdvertiser.hpp"
#include "Ombrel/runtime/Logger.hpp"

#include <optional>
#include <string>

struct AvahiThreadedPoll;
struct AvahiClient;
struct AvahiEntryGroup;

namespace ombrel {

// Announces a service through the Avahi daemon. Avahi needs its own event loop, so this object
// owns the one thread of an Avahi threaded poll; every Avahi object is touched only on that
// thread or under its lock. When the daemon is not running the service is announced as soon as
// it starts; without a system bus there is no announcing at all, which is logged. When the name
// is taken on the network the next free alternative is used.
class AvahiServiceAdvertiser final : public ServiceAdvertiser {
public:
    AvahiServiceAdvertiser();
    ~AvahiServiceAdvertiser() override;
    AvahiServiceAdvertiser(const AvahiServiceAdvertiser&) = delete;
    AvahiServiceAdvertiser& operator=(const AvahiServiceAdvertiser&) = delete;

    void advertise(ServiceRegistration registration) override;
    void withdraw() override;

    // The name the service is announced under once established (it differs from the requested
    // one after a name conflict); nothing while it is not.
    std::optional<std::string> establishedName() const;

private:
    void createClient();
    void onClientState(AvahiClient* client, int state);
    void onGroupState(AvahiEntryGroup* group, int state);
    void registerService(AvahiClient* client); // poll thread or poll lock held
    void resetGroup();

    Logger log_;
    AvahiThreadedPoll* poll_ = nullptr;
    AvahiClient* client_ = nullptr;
    AvahiEntryGroup* group_ = nullptr;
    // Below: touched only on the poll thread or under its lock.
    std::optional<ServiceRegistration> registration_;
    std::string currentName_;
    bool established_ = false;
    bool reportedMissingDaemon_ = false;
};

} // namespace ombrel
