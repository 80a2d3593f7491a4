#pragma once

#include "Ombrel/control/NetworkEndpoint.hpp"
#include "Ombrel/runtime/Queue.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ombrel {

// One service found on the local network, resolved to an address and port.
struct BrowseResult {
    std::string name;
    NetworkEndpoint endpoint;
    std::vector<std::pair<std::string, std::string>> txt;

    bool operator==(const BrowseResult&) const = default;

    // The value of the first TXT entry named `key`, if there is one.
    std::optional<std::string> txtValue(std::string_view key) const {
        for (const auto& [k, v] : txt) {
            if (k == key) return v;
        }
        return std::nullopt;
    }
};

// Browses for one DNS-SD service type in the default domain. Handlers run on the queue given to
// start(): `onResults` with the complete current set on every change, `onFailure` once when the
// browse cannot go on. After cancel() (or destruction) nothing more is delivered.
class ServiceBrowser {
public:
    using ResultsHandler = std::function<void(const std::vector<BrowseResult>&)>;
    using FailureHandler = std::function<void(const std::string&)>;

    virtual ~ServiceBrowser() = default;
    virtual void start(std::string type, QueuePtr queue, ResultsHandler onResults, FailureHandler onFailure) = 0;
    virtual void cancel() = 0;
};

} // namespace ombrel
