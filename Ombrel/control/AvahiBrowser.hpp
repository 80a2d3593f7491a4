#pragma once

#include "Ombrel/control/ServiceBrowser.hpp"
#include "Ombrel/runtime/Logger.hpp"

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>

struct AvahiThreadedPoll;
struct AvahiClient;
struct AvahiServiceBrowser;
struct AvahiServiceResolver;

namespace ombrel {

// Browses through the Avahi daemon. Avahi needs an event loop of its own, so the browser owns the
// thread of one Avahi threaded poll, and every Avahi call (client, browser, resolvers) is made on
// that thread, set-up and tear-down included, so D-Bus is only ever entered from there. Without a
// daemon the browse simply finds nothing until one appears.
class AvahiBrowser final : public ServiceBrowser {
public:
    AvahiBrowser();
    ~AvahiBrowser() override;
    AvahiBrowser(const AvahiBrowser&) = delete;
    AvahiBrowser& operator=(const AvahiBrowser&) = delete;

    void start(std::string type, QueuePtr queue, ResultsHandler onResults, FailureHandler onFailure) override;
    void cancel() override;

    struct Callbacks; // the C callbacks, run on the poll thread

private:
    using Key = std::tuple<int, int, std::string>; // interface, protocol, service name

    // On the poll thread.
    void runOnPollThread(void (*work)(AvahiBrowser&));
    void begin();
    void onClientRunning();
    void fail(const std::string& reason);
    void publish();
    void teardown();

    Logger log_;
    AvahiThreadedPoll* poll_ = nullptr;
    // Touched only on the poll thread.
    AvahiClient* client_ = nullptr;
    AvahiServiceBrowser* browser_ = nullptr;
    std::map<Key, AvahiServiceResolver*> resolvers_;
    std::map<Key, BrowseResult> found_;
    std::string type_;
    bool failed_ = false;

    std::mutex mutex_; // guards the fields below
    std::condition_variable tornDown_;
    bool isTornDown_ = false;
    QueuePtr queue_;
    ResultsHandler onResults_;
    FailureHandler onFailure_;
    // Shared with work already posted to the owner's queue, which checks it before delivering.
    std::shared_ptr<std::atomic<bool>> live_ = std::make_shared<std::atomic<bool>>(true);
};

} // namespace ombrel
