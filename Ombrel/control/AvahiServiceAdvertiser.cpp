/*
 * Keeps one service registration announced through Avahi, across daemon restarts and name
 * conflicts. Public calls only queue closures in handed_ and write to an eventfd; the poll thread
 * wakes on it and runs them in order. advertise stores the registration, and registerService
 * publishes it whenever the client is running, called from advertise, from client state changes
 * and after a name collision. currentName_ carries the name in use across those calls, and
 * established_ turns true only when Avahi confirms the group.
 */
#include "Ombrel/control/AvahiServiceAdvertiser.hpp"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>
#include <future>

namespace ombrel {
namespace {

// Holds the poll's lock for a scope, to read state from another thread. Never taken on the poll
// thread, which holds it already while it runs our work.
class PollLock {
public:
    explicit PollLock(AvahiThreadedPoll* poll) : poll_(poll) {
        if (poll_) avahi_threaded_poll_lock(poll_);
    }
    ~PollLock() {
        if (poll_) avahi_threaded_poll_unlock(poll_);
    }
    PollLock(const PollLock&) = delete;
    PollLock& operator=(const PollLock&) = delete;

private:
    AvahiThreadedPoll* poll_;
};

} // namespace

AvahiServiceAdvertiser::AvahiServiceAdvertiser() : log_(std::string(Logger::libraryName), "ServiceAdvertiser") {
    // Failure here never throws: poll_ is left null, which turns advertise and withdraw into
    // no-ops and makes establishedName return nothing.
    poll_ = avahi_threaded_poll_new();
    wakeDescriptor_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (!poll_ || wakeDescriptor_ < 0) {
        log_.error("Couldn't set up DNS-SD; running without advertising");
        if (poll_) avahi_threaded_poll_free(poll_);
        poll_ = nullptr;
        return;
    }
    // Set up before the thread starts, so no lock is needed yet.
    const AvahiPoll* api = avahi_threaded_poll_get(poll_);
    auto wake = [](AvahiWatch*, int descriptor, AvahiWatchEvent, void* context) {
        std::uint64_t count = 0;
        // Reading resets the eventfd counter to zero. Without it the descriptor would stay
        // readable and the loop would call this watch over and over.
        [[maybe_unused]] auto ignored = read(descriptor, &count, sizeof count);
        static_cast<AvahiServiceAdvertiser*>(context)->runHandedWork();
    };
    wakeWatch_ = api->watch_new(api, wakeDescriptor_, AVAHI_WATCH_IN, wake, this);
    // The closure waits in handed_, and the eventfd is already readable when the thread starts, so
    // the client is created on the loop's first wake-up.
    onPollThread([this] { createClient(); });
    if (!wakeWatch_ || avahi_threaded_poll_start(poll_) < 0) {
        log_.error("Couldn't start the DNS-SD thread; running without advertising");
        avahi_threaded_poll_free(poll_); // frees the watch
        poll_ = nullptr;
        // No thread will ever run the queued client creation, so it is dropped.
        handed_.clear();
    }
}

AvahiServiceAdvertiser::~AvahiServiceAdvertiser() {
    if (poll_) {
        // Freeing the client frees its entry groups, which withdraws the announcement.
        std::promise<void> tornDown;
        // Capturing the local promise by reference works because the destructor blocks on its
        // future until this closure has set it. Work handed over earlier still runs first.
        onPollThread([this, &tornDown] {
            if (client_) avahi_client_free(client_);
            client_ = nullptr;
            group_ = nullptr;
            tornDown.set_value();
        });
        tornDown.get_future().wait();
        avahi_threaded_poll_stop(poll_);
        avahi_threaded_poll_free(poll_); // frees the wake watch
    }
    // Closed after the poll is gone, since the wake watch refers to this descriptor until then.
    if (wakeDescriptor_ >= 0) close(wakeDescriptor_);
}

void AvahiServiceAdvertiser::onPollThread(std::function<void()> work) {
    {
        std::lock_guard lock(handedMutex_);
        // The work is queued before the write below, so a thread woken by that write is sure to
        // find it.
        handed_.push_back(std::move(work));
    }
    std::uint64_t one = 1;
    // Writes add up in the counter: three calls before the thread wakes leave it at 3, and a
    // single wake-up then runs all three items.
    [[maybe_unused]] auto ignored = write(wakeDescriptor_, &one, sizeof one);
}

void AvahiServiceAdvertiser::runHandedWork() {
    for (;;) {
        std::deque<std::function<void()>> work;
        {
            std::lock_guard lock(handedMutex_);
            // Taking the whole batch lets the items run without the lock, so a closure may itself
            // hand over work; the next round of the loop picks that up. A wake-up whose work was
            // already taken finds the queue empty and returns.
            work.swap(handed_);
        }
        if (work.empty()) return;
        for (auto& item : work) item();
    }
}

void AvahiServiceAdvertiser::createClient() {
    int error = 0;
    // This can run inside avahi_client_new, before client_ is assigned, which is why the client is
    // passed along as an argument.
    auto callback = [](AvahiClient* client, AvahiClientState state, void* context) {
        static_cast<AvahiServiceAdvertiser*>(context)->onClientState(client, state);
    };
    // NO_FAIL: without a daemon the client waits for one instead of failing.
    client_ = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL, callback, this, &error);
    if (!client_) {
        log_.error(std::string("Couldn't reach the DNS-SD service (") + avahi_strerror(error) +
                   "); running without advertising");
    }
}

// The state is a plain int because the header only forward-declares Avahi's structs and does not
// include its enums.
void AvahiServiceAdvertiser::onClientState(AvahiClient* client, int state) {
    switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
        // Logged only after a missing daemon was reported, so an ordinary start stays quiet. The
        // flag also limits the missing-daemon message to one per outage.
        if (reportedMissingDaemon_) log_.info("DNS-SD service available; advertising");
        reportedMissingDaemon_ = false;
        registerService(client);
        break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
        // The host name is being (re)established; announce again once the client runs.
        if (group_) avahi_entry_group_reset(group_);
        established_ = false;
        break;
    case AVAHI_CLIENT_CONNECTING:
        if (!reportedMissingDaemon_) {
            log_.info("No DNS-SD daemon runs; running without advertising until one appears");
            reportedMissingDaemon_ = true;
        }
        break;
    case AVAHI_CLIENT_FAILURE: {
        int error = avahi_client_errno(client);
        established_ = false;
        group_ = nullptr; // freed with the client
        if (error == AVAHI_ERR_DISCONNECTED) {
            log_.info("The DNS-SD daemon went away; advertising again when it returns");
            reportedMissingDaemon_ = true;
            avahi_client_free(client);
            client_ = nullptr;
            // registration_ and currentName_ outlive the old client, so when the new one reaches
            // the running state it announces the same service, under the same alternative name if
            // one was chosen.
            createClient();
        } else {
            log_.error(std::string("DNS-SD failed (") + avahi_strerror(error) + "); running without advertising");
        }
        break;
    }
    default:
        break;
    }
}

void AvahiServiceAdvertiser::registerService(AvahiClient* client) {
    // Returning early loses nothing: the registration stays stored, and the next change to the
    // running state calls this again.
    if (!registration_ || !client || avahi_client_get_state(client) != AVAHI_CLIENT_S_RUNNING) return;
    if (!group_) {
        auto callback = [](AvahiEntryGroup* group, AvahiEntryGroupState state, void* context) {
            static_cast<AvahiServiceAdvertiser*>(context)->onGroupState(group, state);
        };
        group_ = avahi_entry_group_new(client, callback, this);
        if (!group_) {
            log_.error(std::string("Couldn't advertise the service (") + avahi_strerror(avahi_client_errno(client)) +
                       ")");
            return;
        }
    }
    // The group is reused between registrations; emptying it first keeps the old entry from being
    // published beside the new one.
    avahi_entry_group_reset(group_);
    established_ = false;
    // Filled only when empty, so a name picked after a collision survives re-registration instead
    // of falling back to the one that collided.
    if (currentName_.empty()) currentName_ = registration_->name;

    AvahiStringList* txt = nullptr;
    for (const auto& [key, value] : registration_->txt) {
        // Each add returns a new list head, so the result must be stored; starting from null gives
        // an empty list.
        txt = avahi_string_list_add_pair(txt, key.c_str(), value.c_str());
    }
    for (;;) {
        int result = avahi_entry_group_add_service_strlst(group_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
                                                          static_cast<AvahiPublishFlags>(0), currentName_.c_str(),
                                                          registration_->type.c_str(), nullptr, nullptr,
                                                          registration_->port, txt);
        if (result == AVAHI_ERR_COLLISION) {
            // This collision is reported at once by the add call, while one with another host
            // arrives later in onGroupState. "Den" becomes "Den #2", then "Den #3", until a name
            // is accepted.
            char* alternative = avahi_alternative_service_name(currentName_.c_str());
            currentName_ = alternative;
            avahi_free(alternative);
            continue;
        }
        if (result < 0) {
            log_.error(std::string("Couldn't advertise the service (") + avahi_strerror(result) + ")");
            avahi_string_list_free(txt);
            return;
        }
        break;
    }
    avahi_string_list_free(txt);
    // Nothing is announced before the commit, and success here only means the request was
    // accepted; the outcome arrives in onGroupState.
    int result = avahi_entry_group_commit(group_);
    if (result < 0) log_.error(std::string("Couldn't advertise the service (") + avahi_strerror(result) + ")");
}

void AvahiServiceAdvertiser::onGroupState(AvahiEntryGroup* group, int state) {
    switch (state) {
    case AVAHI_ENTRY_GROUP_ESTABLISHED:
        established_ = true;
        log_.info("Advertising as \"" + currentName_ + "\"");
        break;
    case AVAHI_ENTRY_GROUP_COLLISION: {
        // Someone else on the network has this name: take the next alternative, as users expect.
        char* alternative = avahi_alternative_service_name(currentName_.c_str());
        currentName_ = alternative;
        avahi_free(alternative);
        // The client is taken from the group, and the full registration runs again with the new
        // name, since the collided entry has to be replaced.
        registerService(avahi_entry_group_get_client(group));
        break;
    }
    case AVAHI_ENTRY_GROUP_FAILURE:
        established_ = false;
        log_.error(std::string("Advertising failed (") +
                   avahi_strerror(avahi_client_errno(avahi_entry_group_get_client(group))) + ")");
        break;
    default:
        break;
    }
}

void AvahiServiceAdvertiser::advertise(ServiceRegistration registration) {
    if (!poll_) return;
    onPollThread([this, registration = std::move(registration)] {
        registration_ = registration;
        // A new registration starts from its own requested name, not from an alternative found for
        // the previous one.
        currentName_.clear();
        registerService(client_);
    });
}

void AvahiServiceAdvertiser::withdraw() {
    if (!poll_) return;
    onPollThread([this] {
        // Forgetting the registration comes with freeing the group: if it were kept, the next
        // running state would announce the service again.
        registration_.reset();
        resetGroup();
    });
}

void AvahiServiceAdvertiser::resetGroup() {
    if (group_) {
        avahi_entry_group_free(group_);
        group_ = nullptr;
    }
    established_ = false;
}

std::optional<std::string> AvahiServiceAdvertiser::establishedName() const {
    if (!poll_) return std::nullopt;
    PollLock lock(poll_);
    if (!established_) return std::nullopt;
    // The copy is made while the lock is held, so the poll thread cannot change the name halfway.
    // Right after advertise this may still give the previous name or nothing, as that work is only
    // queued.
    return currentName_;
}

} // namespace ombrel
