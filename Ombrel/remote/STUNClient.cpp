/*
 * Runs Binding queries by combining a resolver, a map of open transactions and a map of open
 * queries. A query is registered under a number, its servers are resolved elsewhere, and the
 * answer is posted back to the queue, where each address gets a transaction of its own. A
 * transaction ends through a matching answer or by running out of attempts, and both ways lead to
 * countDown, which completes the query when its last transaction is gone. Resolver answers and
 * timers hold weak references and look their entry up again, so late ones find nothing and do
 * nothing.
 */
#include "Ombrel/remote/STUNClient.hpp"

#include "Ombrel/runtime/ThreadPool.hpp"

#include <asio/ip/udp.hpp>
#include <asio/post.hpp>

namespace ombrel {

STUNClient::STUNClient(QueuePtr queue, std::shared_ptr<StreamScheduler> scheduler, Send send, Resolver resolver)
    : queue_(std::move(queue)), scheduler_(std::move(scheduler)), send_(std::move(send)),
      resolver_(std::move(resolver)) {}

void STUNClient::query(std::vector<STUNServer> servers, Completion completion) {
    const std::int64_t number = nextQuery_++;
    // Registered before the resolver starts, so the posted answer can find it; the pending count
    // stays 0 until the addresses are known.
    queries_[number] = Query{0, {}, std::move(completion)};
    std::weak_ptr<STUNClient> weak = weak_from_this();
    resolver_(std::move(servers), [weak, queue = queue_, number](std::vector<SocketAddress> addresses) {
        // The resolver may answer on another thread, so the maps are touched after this hop to the
        // queue.
        queue->post([weak, number, addresses = std::move(addresses)] {
            if (auto self = weak.lock()) self->startTransactions(number, addresses);
        });
    });
}

void STUNClient::startTransactions(std::int64_t number, const std::vector<SocketAddress>& addresses) {
    auto found = queries_.find(number);
    if (found == queries_.end()) return;
    // The full count is set before the first send, so a transaction that ends early cannot
    // complete the query while others are still to start.
    found->second.pending = static_cast<std::int64_t>(addresses.size());
    if (addresses.empty()) {
        // Nothing would ever count this query down, so it completes here with no mappings. It is
        // erased first, which lets the completion start a new query or cancel.
        auto completion = std::move(found->second.completion);
        queries_.erase(found);
        if (completion) completion({});
        return;
    }
    for (const auto& address : addresses) {
        auto id = STUNMessage::transactionID();
        transactions_.insert_or_assign(id, Transaction{address, number, attempts, std::nullopt});
        transmit(id);
    }
}

void STUNClient::transmit(const STUNMessage::TransactionID& id) {
    auto found = transactions_.find(id);
    if (found == transactions_.end()) return;
    auto& transaction = found->second;
    // With three attempts, requests leave at 0, 500 and 1000 ms; the run at 1500 ms finds none
    // left and gives up. The last request thus gets a full interval to be answered.
    if (transaction.attemptsLeft < 1) {
        std::int64_t number = transaction.query;
        transactions_.erase(found);
        countDown(number);
        return;
    }
    transaction.attemptsLeft -= 1;
    // Repeats carry the same ID, so an answer to an earlier attempt still matches.
    Bytes request = STUNMessage::bindingRequest(id);
    send_(request, transaction.server);
    std::weak_ptr<STUNClient> weak = weak_from_this();
    transaction.timer = scheduler_->schedule(scheduler_->now() + retryInterval, [weak, id] {
        if (auto self = weak.lock()) self->transmit(id);
    });
}

void STUNClient::countDown(std::int64_t number) {
    auto found = queries_.find(number);
    if (found == queries_.end()) return;
    if (--found->second.pending > 0) return;
    auto query = std::move(found->second);
    queries_.erase(found);
    if (query.completion) query.completion(std::move(query.mappings));
}

bool STUNClient::handle(std::span<const std::uint8_t> datagram, const SocketAddress& source) {
    auto success = STUNMessage::decodeBindingSuccess(datagram);
    if (!success) return false;
    auto found = transactions_.find(success->transactionID);
    // A wrong source leaves the transaction and its timer untouched, so the real server's answer
    // can still complete it.
    if (found == transactions_.end() || found->second.server != source) return false;
    if (found->second.timer) found->second.timer->cancel();
    std::int64_t number = found->second.query;
    transactions_.erase(found);
    // The mapping is stored before the count drops, because the last countDown moves the list out.
    // Mappings are therefore in order of arrival, not of servers.
    if (auto query = queries_.find(number); query != queries_.end()) {
        query->second.mappings.push_back(STUNMapping{source, success->mapped});
    }
    countDown(number);
    return true;
}

void STUNClient::cancel() {
    for (auto& [id, transaction] : transactions_) {
        if (transaction.timer) transaction.timer->cancel();
    }
    // A resolver answer still under way finds no query afterwards. Since nextQuery_ is not reset,
    // it cannot be mistaken for a newer query either.
    transactions_.clear();
    queries_.clear();
}

std::optional<SocketAddress> STUNClient::literal(const STUNServer& server) {
    return SocketAddress::fromHost(server.host, server.port);
}

std::vector<SocketAddress> STUNClient::firstOfEachFamily(const std::vector<SocketAddress>& resolved) {
    std::optional<SocketAddress> v4;
    std::optional<SocketAddress> v6;
    // Given v6a, v4a, v6b, v4b, the result is v4a, v6a.
    for (const auto& address : resolved) {
        if (address.isIPv4()) {
            if (!v4) v4 = address;
        } else if (!v6) {
            v6 = address;
        }
    }
    std::vector<SocketAddress> out;
    if (v4) out.push_back(*v4);
    if (v6) out.push_back(*v6);
    return out;
}

namespace {

// Resolves the servers one after another; the resolver objects live until the last answer.
struct Resolution : std::enable_shared_from_this<Resolution> {
    Resolution(asio::io_context& context, std::vector<STUNServer> servers,
               std::function<void(std::vector<SocketAddress>)> completion)
        : resolver(context), servers(std::move(servers)), completion(std::move(completion)) {}

    void next() {
        while (index < servers.size()) {
            const auto& server = servers[index];
            if (auto address = STUNClient::literal(server)) {
                addresses.push_back(*address);
                ++index;
                continue;
            }
            // The handler owns the object while the lookup runs; nothing else has to keep it.
            auto self = shared_from_this();
            resolver.async_resolve(server.host, std::to_string(server.port),
                                   [self](const std::error_code& error, asio::ip::udp::resolver::results_type results) {
                                       std::vector<SocketAddress> found;
                                       if (!error) {
                                           for (const auto& entry : results) {
                                               if (auto a = SocketAddress::fromSockaddr(entry.endpoint().data())) {
                                                   found.push_back(*a);
                                               }
                                           }
                                       }
                                       for (const auto& a : STUNClient::firstOfEachFamily(found)) {
                                           self->addresses.push_back(a);
                                       }
                                       // A failed lookup adds no address but still moves on, so
                                       // one bad name does not hold up the rest.
                                       ++self->index;
                                       self->next();
                                   });
            return;
        }
        auto done = std::move(completion);
        completion = nullptr;
        if (done) done(std::move(addresses));
    }

    asio::ip::udp::resolver resolver;
    std::vector<STUNServer> servers;
    std::function<void(std::vector<SocketAddress>)> completion;
    std::vector<SocketAddress> addresses;
    std::size_t index = 0;
};

} // namespace

STUNClient::Resolver STUNClient::systemResolver(ThreadPool& pool) {
    // Borrowed, not owned: the pool has to outlive the resolver and its running lookups.
    asio::io_context* context = &pool.context();
    return [context](std::vector<STUNServer> servers, std::function<void(std::vector<SocketAddress>)> completion) {
        auto resolution = std::make_shared<Resolution>(*context, std::move(servers), std::move(completion));
        // Started from the pool, so a list of literals never completes inside the caller.
        asio::post(*context, [resolution] { resolution->next(); });
    };
}

} // namespace ombrel
