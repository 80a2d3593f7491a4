#pragma once

#include "Ombrel/remote/RemotePunchingEndpoint.hpp"

#include <vector>

namespace ombrel {

// Records every punch; the test ends each one with finish(), which delivers on the punch's queue.
class FakePunchingEndpoint final : public RemotePunchingEndpoint {
public:
    struct Punch {
        std::uint64_t connectionID = 0;
        Bytes token;
        RemoteRole role = RemoteRole::initiator;
        std::vector<SocketAddress> candidates;
        double duration = 0;
        QueuePtr queue;
        std::function<void(Result)> completion;
        bool finished = false;
    };

    std::vector<Punch> punches;
    std::vector<std::uint64_t> closed;
    // Ends a punch when it is closed, as the endpoint does.
    bool closeEndsPunch = true;

    // Punches still pending hold their callers; a test's end lets go of them.
    ~FakePunchingEndpoint() override = default;
    void forgetPending() {
        for (auto& p : punches) p.completion = nullptr;
    }

    void connect(std::uint64_t connectionID, Bytes token, RemoteRole role, std::vector<SocketAddress> candidates,
                 double durationSeconds, QueuePtr completionQueue, std::function<void(Result)> completion) override {
        punches.push_back({connectionID, std::move(token), role, std::move(candidates), durationSeconds,
                           std::move(completionQueue), std::move(completion), false});
    }
    void close(std::uint64_t connectionID) override {
        closed.push_back(connectionID);
        if (!closeEndsPunch) return;
        for (std::size_t i = 0; i < punches.size(); ++i) {
            if (punches[i].connectionID == connectionID && !punches[i].finished) finish(i, RemoteConnectError::cancelled);
        }
    }
    void finish(std::size_t index, Result result) {
        auto& p = punches.at(index);
        if (p.finished) return;
        p.finished = true;
        // Let go of the completion as the endpoint does once it has run: it holds its caller.
        p.queue->post([completion = std::move(p.completion), result = std::move(result)] { completion(result); });
    }
};

} // namespace ombrel
