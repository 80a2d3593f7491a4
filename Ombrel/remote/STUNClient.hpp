#pragma once

#include "Ombrel/coding/Bytes.hpp"
#include "Ombrel/remote/STUNMessage.hpp"
#include "Ombrel/remote/STUNServer.hpp"
#include "Ombrel/remote/SocketAddress.hpp"
#include "Ombrel/remote/StreamScheduler.hpp"
#include "Ombrel/runtime/Queue.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace ombrel {

class ThreadPool;

// What a STUN server reported: the server address that answered (also where the answer came
// from) and this socket's address as that server saw it.
struct STUNMapping {
    SocketAddress server;
    SocketAddress mapped;
    friend bool operator==(const STUNMapping&, const STUNMapping&) = default;
};

// Asks STUN servers, through the endpoint's own socket, under which public address they see it.
// A query resolves its servers off the endpoint's queue, sends one Binding transaction to each
// resolved address (at most one IPv4 and one IPv6 address per server), sends each request up to
// three times half a second apart, and completes once with every mapping that arrived. An answer
// counts only when it comes from the exact address its transaction was sent to.
//
// Lives on the endpoint's queue: query, handle and cancel are called there, completions run there.
class STUNClient : public std::enable_shared_from_this<STUNClient> {
public:
    using Send = std::function<void(std::span<const std::uint8_t>, const SocketAddress&)>;
    using Completion = std::function<void(std::vector<STUNMapping>)>;
    // Turns server names into addresses, in server order, and calls the completion once, from
    // any thread. Must never block the caller.
    using Resolver = std::function<void(std::vector<STUNServer>, std::function<void(std::vector<SocketAddress>)>)>;

    static constexpr int attempts = 3;
    static constexpr Duration retryInterval = std::chrono::milliseconds(500);

    STUNClient(QueuePtr queue, std::shared_ptr<StreamScheduler> scheduler, Send send, Resolver resolver);

    void query(std::vector<STUNServer> servers, Completion completion);
    // True when the datagram completed a transaction.
    bool handle(std::span<const std::uint8_t> datagram, const SocketAddress& source);
    // Forgets every transaction and query without calling their completions; stays usable.
    void cancel();

    std::size_t transactionCount() const { return transactions_.size(); }

    // The literal itself, or none for a name.
    static std::optional<SocketAddress> literal(const STUNServer& server);
    // The first IPv4 and then the first IPv6 address of a resolved list.
    static std::vector<SocketAddress> firstOfEachFamily(const std::vector<SocketAddress>& resolved);
    // Literals directly; names through the system resolver, which Asio runs on a thread of its own.
    static Resolver systemResolver(ThreadPool& pool);

private:
    struct Transaction {
        SocketAddress server;
        std::int64_t query = 0;
        int attemptsLeft = attempts;
        std::optional<ScheduledTimer> timer;
    };
    struct Query {
        std::int64_t pending = 0;
        std::vector<STUNMapping> mappings;
        Completion completion;
    };

    void startTransactions(std::int64_t query, const std::vector<SocketAddress>& addresses);
    void transmit(const STUNMessage::TransactionID& id);
    void countDown(std::int64_t query);

    const QueuePtr queue_;
    const std::shared_ptr<StreamScheduler> scheduler_;
    const Send send_;
    const Resolver resolver_;
    std::map<STUNMessage::TransactionID, Transaction> transactions_;
    std::map<std::int64_t, Query> queries_;
    std::int64_t nextQuery_ = 0;
};

} // namespace ombrel
