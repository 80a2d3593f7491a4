/*
 * Turns Avahi's browse and resolve events into complete snapshots of the services of one type,
 * delivered on the queue given to start. begin creates the client, a running client creates the
 * browser, a newly seen service gets a resolver, and a resolved one lands in found_, which publish
 * copies out. resolvers_ and found_ share their keys, so a removal clears both. Work from other
 * threads enters through runOnPollThread, and results leave only as posted handlers that check
 * live_ first.
 */
#include "Ombrel/control/AvahiBrowser.hpp"

#include <avahi-client/client.h>
#include <avahi-client/lookup.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/thread-watch.h>

#include <net/if.h>
#include <algorithm>
#include <sys/time.h>

namespace ombrel {

// Avahi takes plain function pointers, so client, browse and resolve find the browser in the
// context pointer, while run receives a heap-allocated job that pairs the browser with the work to
// do.
struct AvahiBrowser::Callbacks {
    static void client(AvahiClient* client, AvahiClientState state, void* context) {
        auto& self = *static_cast<AvahiBrowser*>(context);
        if (!self.client_) self.client_ = client; // the first call can come from inside avahi_client_new
        switch (state) {
        case AVAHI_CLIENT_S_RUNNING:
            self.onClientRunning();
            break;
        case AVAHI_CLIENT_FAILURE:
            self.fail(avahi_strerror(avahi_client_errno(client)));
            break;
        default:
            break;
        }
    }

    static void browse(AvahiServiceBrowser*, AvahiIfIndex interface, AvahiProtocol protocol, AvahiBrowserEvent event,
                       const char* name, const char* type, const char* domain, AvahiLookupResultFlags, void* context) {
        auto& self = *static_cast<AvahiBrowser*>(context);
        switch (event) {
        case AVAHI_BROWSER_NEW: {
            Key key{interface, protocol, name ? name : ""};
            // The same name on two interfaces, or over IPv4 and IPv6, has two keys and so two
            // resolvers. Only a repeat of the whole key is skipped, which keeps a running
            // resolver's pointer from being overwritten.
            if (self.resolvers_.count(key)) break;
            AvahiServiceResolver* resolver =
                avahi_service_resolver_new(self.client_, interface, protocol, name, type, domain, AVAHI_PROTO_UNSPEC,
                                           static_cast<AvahiLookupFlags>(0), &Callbacks::resolve, context);
            if (resolver) self.resolvers_[key] = resolver;
            break;
        }
        case AVAHI_BROWSER_REMOVE: {
            Key key{interface, protocol, name ? name : ""};
            if (auto it = self.resolvers_.find(key); it != self.resolvers_.end()) {
                // A resolver stays in the map after it succeeds, so it has to be freed here; left
                // running, it could put the removed service back into found_.
                avahi_service_resolver_free(it->second);
                self.resolvers_.erase(it);
            }
            // erase returns 0 for a service that never resolved; the published list has not
            // changed then, so no snapshot goes out.
            if (self.found_.erase(key)) self.publish();
            break;
        }
        case AVAHI_BROWSER_FAILURE:
            self.fail(avahi_strerror(avahi_client_errno(self.client_)));
            break;
        default:
            break;
        }
    }

    static void resolve(AvahiServiceResolver* resolver, AvahiIfIndex interface, AvahiProtocol protocol,
                        AvahiResolverEvent event, const char* name, const char*, const char*, const char*,
                        const AvahiAddress* address, uint16_t port, AvahiStringList* txt, AvahiLookupResultFlags,
                        void* context) {
        auto& self = *static_cast<AvahiBrowser*>(context);
        Key key{interface, protocol, name ? name : ""};
        if (event != AVAHI_RESOLVER_FOUND || !address) {
            // Gone or unresolvable: drop it; a later announcement browses it anew.
            if (auto it = self.resolvers_.find(key); it != self.resolvers_.end() && it->second == resolver) {
                // Freed only if the map still holds this very resolver. The entry must go too,
                // because a key left behind would make browse skip the service's next appearance.
                avahi_service_resolver_free(resolver);
                self.resolvers_.erase(it);
            }
            if (self.found_.erase(key)) self.publish();
            return;
        }
        char text[AVAHI_ADDRESS_STR_MAX];
        avahi_address_snprint(text, sizeof text, address);
        std::string host = text;
        // A link-local IPv6 address means nothing without the interface it was seen on.
        if (address->proto == AVAHI_PROTO_INET6 && host.rfind("fe80:", 0) == 0 && interface > 0) {
            char ifname[IF_NAMESIZE];
            // For example, fe80::1 seen on an interface named eth0 becomes "fe80::1%eth0". If the
            // index no longer has a name, the bare address is kept.
            if (if_indextoname(static_cast<unsigned>(interface), ifname)) host += std::string("%") + ifname;
        }
        BrowseResult result{name ? name : "", NetworkEndpoint{host, port}, {}};
        for (AvahiStringList* item = txt; item; item = avahi_string_list_get_next(item)) {
            char* k = nullptr;
            char* v = nullptr;
            if (avahi_string_list_get_pair(item, &k, &v, nullptr) == 0) {
                // An entry without "=" has a key but no value: "flag" becomes the pair ("flag",
                // ""). Both strings were allocated by Avahi and are freed with its own function.
                result.txt.emplace_back(k ? k : "", v ? v : "");
                avahi_free(k);
                avahi_free(v);
            }
        }
        // Avahi lists TXT entries newest first; keep them in the order they were announced.
        std::reverse(result.txt.begin(), result.txt.end());
        // A repeated success for the same key replaces the earlier address, port and TXT data
        // instead of adding a second entry.
        self.found_[key] = std::move(result);
        self.publish();
    }

    static void run(AvahiTimeout* timeout, void* context) {
        auto* job = static_cast<std::pair<AvahiBrowser*, void (*)(AvahiBrowser&)>*>(context);
        // A timeout that has fired still exists until it is freed, so each job removes its own
        // before doing its work.
        avahi_threaded_poll_get(job->first->poll_)->timeout_free(timeout);
        job->second(*job->first);
        delete job;
    }
};

AvahiBrowser::AvahiBrowser() : log_(std::string(Logger::libraryName), "ServiceBrowser") {
    poll_ = avahi_threaded_poll_new();
    if (!poll_) return;
    if (avahi_threaded_poll_start(poll_) < 0) {
        // A null poll_ marks browsing as unavailable: start then reports a failure, and the
        // destructor has no thread to stop.
        avahi_threaded_poll_free(poll_);
        poll_ = nullptr;
    }
}

AvahiBrowser::~AvahiBrowser() {
    live_->store(false);
    if (!poll_) return;
    // The order matters: the Avahi objects are freed on their own thread while its loop still
    // runs, then the thread is stopped, and the poll they depended on goes last.
    runOnPollThread([](AvahiBrowser& self) { self.teardown(); });
    {
        std::unique_lock lock(mutex_);
        // The flag covers a teardown that finishes before this wait begins, when the notification
        // alone would be missed.
        tornDown_.wait(lock, [&] { return isTornDown_; });
    }
    avahi_threaded_poll_stop(poll_);
    avahi_threaded_poll_free(poll_);
}

void AvahiBrowser::runOnPollThread(void (*work)(AvahiBrowser&)) {
    struct timeval now {};
    // Avahi timeouts take an absolute wall-clock time, so one set for now is due on the loop's
    // next pass.
    gettimeofday(&now, nullptr);
    auto* job = new std::pair<AvahiBrowser*, void (*)(AvahiBrowser&)>(this, work);
    // The loop's lock is needed because this call comes from outside the poll thread and changes
    // the loop's list of timeouts.
    avahi_threaded_poll_lock(poll_);
    const AvahiPoll* api = avahi_threaded_poll_get(poll_);
    // Once the timeout exists, run owns the job and deletes it; if none was created, the job is
    // deleted here.
    if (!api->timeout_new(api, &now, &Callbacks::run, job)) delete job;
    avahi_threaded_poll_unlock(poll_);
}

void AvahiBrowser::start(std::string type, QueuePtr queue, ResultsHandler onResults, FailureHandler onFailure) {
    {
        std::lock_guard lock(mutex_);
        queue_ = std::move(queue);
        onResults_ = std::move(onResults);
        onFailure_ = std::move(onFailure);
    }
    if (!poll_) {
        // There is no poll thread in this case, so fail runs on the caller's thread, but the
        // handler is still posted to the queue and not called from inside start.
        fail("DNS-SD is not available");
        return;
    }
    type_ = std::move(type); // read by the poll thread only after the job below is queued
    runOnPollThread([](AvahiBrowser& self) { self.begin(); });
}

void AvahiBrowser::cancel() {
    // Clearing the flag silences handlers already posted, and dropping the handlers below stops
    // new posts. The browse itself goes on until destruction.
    live_->store(false);
    std::lock_guard lock(mutex_);
    onResults_ = nullptr;
    onFailure_ = nullptr;
}

void AvahiBrowser::begin() {
    int error = 0;
    // NO_FAIL: without a daemon the client waits for one instead of failing.
    AvahiClient* client = avahi_client_new(avahi_threaded_poll_get(poll_), AVAHI_CLIENT_NO_FAIL,
                                           &Callbacks::client, this, &error);
    if (!client) {
        fail(std::string("Couldn't reach the DNS-SD service (") + avahi_strerror(error) + ")");
        return;
    }
    client_ = client;
    // The client callback may already have seen the running state inside avahi_client_new; the
    // browser_ check in onClientRunning makes this second call harmless.
    if (avahi_client_get_state(client_) == AVAHI_CLIENT_S_RUNNING) onClientRunning();
}

void AvahiBrowser::onClientRunning() {
    if (browser_ || failed_ || !client_) return;
    browser_ = avahi_service_browser_new(client_, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, type_.c_str(), nullptr,
                                         static_cast<AvahiLookupFlags>(0), &Callbacks::browse, this);
    if (!browser_) fail(avahi_strerror(avahi_client_errno(client_)));
}

void AvahiBrowser::fail(const std::string& reason) {
    if (failed_) return;
    failed_ = true;
    log_.info("Browsing stopped: " + reason);
    std::lock_guard lock(mutex_);
    if (!queue_ || !onFailure_) return;
    // The posted work holds copies of the flag, handler and reason and no pointer to the browser,
    // so it can outlive it.
    queue_->post([live = live_, handler = onFailure_, reason] {
        if (live->load()) handler(reason);
    });
}

void AvahiBrowser::publish() {
    if (failed_) return;
    std::vector<BrowseResult> results;
    results.reserve(found_.size());
    // The whole list is sent every time, in key order: by interface, then protocol, then name. An
    // empty list tells the owner that the last service has gone.
    for (const auto& [key, result] : found_) results.push_back(result);
    std::lock_guard lock(mutex_);
    if (!queue_ || !onResults_) return;
    queue_->post([live = live_, handler = onResults_, results = std::move(results)] {
        if (live->load()) handler(results);
    });
}

void AvahiBrowser::teardown() {
    // Resolvers and browser go before the client, because freeing a client also frees what was
    // made from it and would leave these pointers dangling.
    for (auto& [key, resolver] : resolvers_) avahi_service_resolver_free(resolver);
    resolvers_.clear();
    if (browser_) avahi_service_browser_free(browser_);
    browser_ = nullptr;
    if (client_) avahi_client_free(client_);
    client_ = nullptr;
    std::lock_guard lock(mutex_);
    isTornDown_ = true;
    tornDown_.notify_all();
}

} // namespace ombrel
