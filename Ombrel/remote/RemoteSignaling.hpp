#pragma once

#include "Ombrel/remote/ConnectRequest.hpp"
#include "Ombrel/remote/MacPresence.hpp"
#include "Ombrel/remote/RemoteSignalingError.hpp"

#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace ombrel {

// The rendezvous back end as the host's responder and the phone's connect use it. Each operation
// answers exactly once, on the implementation's queue, with its value or a RemoteSignalingError.
class RemoteSignaling {
public:
    template <class T>
    using Outcome = std::variant<T, RemoteSignalingError>;
    using Done = std::function<void(std::optional<RemoteSignalingError>)>;

    virtual ~RemoteSignaling() = default;

    // Succeeds when the user's account can be used on this device.
    virtual void checkAccount(Done done) = 0;
    // Stores the presence under its `macID`, replacing what was stored there.
    virtual void publish(MacPresence presence, Done done) = 0;
    // The stored presence of that host; none when nothing is stored.
    virtual void fetchPresence(std::string macID, std::function<void(Outcome<std::optional<MacPresence>>)> done) = 0;
    // Stores the request under its `id`.
    virtual void post(ConnectRequest request, Done done) = 0;
    // Every stored request addressed to that host, with the store's creation times; in no order.
    virtual void requests(std::string macID, std::function<void(Outcome<std::vector<ConnectRequest>>)> done) = 0;
    // Removes the requests; one already gone is no error; an empty list makes no store call.
    virtual void deleteRequests(std::vector<std::string> requestIDs, Done done) = 0;
    // A new or changed request causes a push to this device from now on.
    virtual void subscribe(std::string macID, Done done) = 0;
};

} // namespace ombrel
