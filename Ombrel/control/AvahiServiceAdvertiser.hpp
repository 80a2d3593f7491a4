#pragma once

#include "Ombrel/control/ServiceAdvertiser.hpp"
#include "Ombrel/runtime/Logger.hpp"

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

struct AvahiThreadedPoll;
struct AvahiClient;
struct AvahiEntryGroup;
struct AvahiWatch;

namespace ombrel {

// Announces a service through the Avahi daemon. Avahi needs its own event loop, so this object
// owns the one thread of an Avahi threaded poll, and every Avahi call (each one a D-Bus call)
// happens on that thread: advertise, withdraw, setting up and tearing down hand their work to it
// and the destructor waits for the teardown. libdbus takes its locks in an order that calls from
// several threads can invert. When the daemon is not running the service is announced as soon as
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
    // Runs `work` on the poll thread, after the work handed over before it.
    void onPollThread(std::function<void()> work);
    void runHandedWork(); // poll thread
    void createClient();
    void onClientState(AvahiClient* client, int state);
    void onGroupState(AvahiEntryGroup* group, int state);
    void registerService(AvahiClient* client);
    void resetGroup();

    Logger log_;
    AvahiThreadedPoll* poll_ = nullptr;
    // Wakes the poll thread for handed work.
    int wakeDescriptor_ = -1;
    AvahiWatch* wakeWatch_ = nullptr;
    std::mutex handedMutex_;
    std::deque<std::function<void()>> handed_;
    // Below: touched only on the poll thread, or (for establishedName) under its lock.
    AvahiClient* client_ = nullptr;
    AvahiEntryGroup* group_ = nullptr;
    std::optional<ServiceRegistration> registration_;
    std::string currentName_;
    bool established_ = false;
    bool reportedMissingDaemon_ = false;
};

} // namespace ombrel
