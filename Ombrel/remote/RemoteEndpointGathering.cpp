/*
 * Collects an endpoint's own candidate addresses by asking each STUN server separately and
 * combining the answers with the local interface addresses. gatherCandidates moves to the
 * endpoint's queue, arms a time-out and starts the queries; the last answer or the time-out,
 * whichever comes first, reaches finishGathering. That posts the result once to the caller's
 * queue, with whatever had been reported by then.
 */
#include "Ombrel/remote/RemoteEndpoint.hpp"

#include <algorithm>
#include <cmath>

namespace ombrel {

// One gathering: the STUN queries still running and the addresses they reported. Lives on the
// endpoint's queue; held by each query's completion and by the time-out.
struct RemoteEndpoint::Gathering {
    // Queries not yet answered. It gets the full server count before the first query starts, so an
    // early answer cannot bring it to zero too soon.
    std::int64_t remaining = 0;
    std::vector<SocketAddress> mapped;
    std::function<void(RemoteCandidates)> completion;
    QueuePtr completionQueue;
    std::uint16_t port = 0;
    LocalAddressSource localAddresses;
    std::optional<ScheduledTimer> timeout;
};

void RemoteEndpoint::gatherCandidates(std::vector<STUNServer> servers, double stunTimeout, QueuePtr completionQueue,
                                      std::function<void(RemoteCandidates)> completion) {
    auto self = shared_from_this();
    queue_->post([self, servers = std::move(servers), stunTimeout, completionQueue = std::move(completionQueue),
                  completion = std::move(completion)]() mutable {
        auto gathering = std::make_shared<Gathering>();
        gathering->remaining = static_cast<std::int64_t>(servers.size());
        gathering->completion = std::move(completion);
        gathering->completionQueue = std::move(completionQueue);
        gathering->port = self->localPort();
        gathering->localAddresses = self->localAddresses_;

        // NaN and negative waits become 0 and long ones are capped at an hour, which keeps the
        // rounding below in range: 2.5 gives 2500000000 nanoseconds, infinity gives 3600 seconds.
        double seconds = std::isnan(stunTimeout) || stunTimeout < 0 ? 0 : std::min(stunTimeout, 3600.0);
        auto wait = Duration(std::llround(seconds * 1e9));
        gathering->timeout = self->scheduler_->schedule(self->scheduler_->now() + wait,
                                                        [gathering] { finishGathering(gathering); });
        for (const auto& server : servers) {
            self->stun_->query({server}, [gathering](std::vector<STUNMapping> mappings) {
                for (const auto& mapping : mappings) {
                    auto& mapped = gathering->mapped;
                    // Two servers that see the same address add it once.
                    if (std::find(mapped.begin(), mapped.end(), mapping.mapped) == mapped.end()) {
                        mapped.push_back(mapping.mapped);
                    }
                }
                if (--gathering->remaining <= 0) finishGathering(gathering);
            });
        }
        if (servers.empty()) finishGathering(gathering);
    });
}

void RemoteEndpoint::finishGathering(const std::shared_ptr<Gathering>& gathering) {
    // An empty completion marks a finished gathering, so a late answer or time-out ends here.
    if (!gathering->completion) return;
    auto completion = std::move(gathering->completion);
    // A moved-from std::function has no specified state, so it is emptied explicitly for the check
    // above.
    gathering->completion = nullptr;
    if (gathering->timeout) gathering->timeout->cancel();
    // The interfaces are read where the caller resumes, so they reflect the moment STUN ended.
    gathering->completionQueue->post([completion = std::move(completion), mapped = gathering->mapped,
                                      port = gathering->port, local = gathering->localAddresses] {
        completion(RemoteCandidates::assemble(mapped, local ? local(port) : std::vector<SocketAddress>{}));
    });
}

} // namespace ombrel
