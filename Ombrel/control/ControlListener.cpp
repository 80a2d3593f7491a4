#include "Ombrel/control/ControlListener.hpp"

#include "Ombrel/control/AvahiServiceAdvertiser.hpp"
#include "Ombrel/protocol/RemoteService.hpp"
#include "Ombrel/control/TCPControlTransport.hpp"
#include "Ombrel/runtime/StrandQueue.hpp"

#include <asio/bind_executor.hpp>
#include <asio/ip/v6_only.hpp>

#include <cerrno>
#include <utility>

namespace ombrel {

struct ControlListener::Private {};

namespace {

// Asio reports socket errors in its own category, so they are compared by errno value.
bool isErrno(std::error_code error, int code) {
    return error.value() == code &&
           (error.category() == asio::error::get_system_category() || error.category() == std::system_category() ||
            error.category() == std::generic_category());
}

// Per-connection accept failures: the listener keeps accepting.
bool isTransientAcceptError(std::error_code error) {
    return isErrno(error, ECONNABORTED) || isErrno(error, EPROTO) || isErrno(error, ECONNRESET) ||
           isErrno(error, EINTR);
}

// The system is out of descriptors or memory for a moment: pause instead of spinning.
bool isExhaustionError(std::error_code error) {
    return isErrno(error, EMFILE) || isErrno(error, ENFILE) || isErrno(error, ENOBUFS) || isErrno(error, ENOMEM);
}

constexpr Duration exhaustionPause = std::chrono::milliseconds(100);

} // namespace

std::shared_ptr<ControlListener> ControlListener::make(StrandQueueFactory& queues, std::uint16_t port,
                                                       std::optional<std::string> serviceName,
                                                       StaticIdentity identity, DeviceInfo device, Authorize authorize,
                                                       std::shared_ptr<ServiceAdvertiser> advertiser) {
    return std::make_shared<ControlListener>(queues, port, std::move(serviceName), std::move(identity),
                                             std::move(device), std::move(authorize), std::move(advertiser),
                                             Private{});
}

ControlListener::ControlListener(StrandQueueFactory& queues, std::uint16_t port,
                                 std::optional<std::string> serviceName, StaticIdentity identity, DeviceInfo device,
                                 Authorize authorize, std::shared_ptr<ServiceAdvertiser> advertiser, Private)
    : queues_(queues),
      queue_(queues.makeStrandQueue("Ombrel.ControlListener")),
      port_(port),
      serviceName_(std::move(serviceName)),
      identity_(std::move(identity)),
      device_(std::move(device)),
      authorize_(std::move(authorize)),
      log_(std::string(Logger::libraryName), "ControlListener"),
      acceptor_(queue_->context()),
      advertiser_(std::move(advertiser)) {
    // One socket for both families where the system has IPv6; IPv4 alone where it has not.
    std::error_code error;
    acceptor_.open(asio::ip::tcp::v6(), error);
    if (!error) {
        acceptor_.set_option(asio::ip::v6_only(false), error);
        if (error) {
            std::error_code ignored;
            acceptor_.close(ignored);
        }
    }
    if (error) {
        error.clear();
        acceptor_.open(asio::ip::tcp::v4(), error);
    }
    if (error) throw Error(error.message());
}

ControlListener::~ControlListener() {
    stopped_->store(true);
    std::error_code ignored;
    acceptor_.close(ignored);
    if (advertising_) advertiser_->withdraw();
}

void ControlListener::start(QueuePtr eventQueue, Handler handler) {
    if (started_) return; // started before
    started_ = true;
    eventQueue_ = std::move(eventQueue);
    handler_ = std::move(handler);
    queue_->post([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->listenOnQueue();
    });
}

void ControlListener::listenOnQueue() {
    if (finished_) return;
    std::error_code error;
    acceptor_.set_option(asio::socket_base::reuse_address(true), error);
    ControlConnection::tcpParameters.apply(acceptor_);
    asio::ip::tcp::endpoint endpoint(acceptor_.local_endpoint(error).protocol(), port_);
    error.clear();
    acceptor_.bind(endpoint, error);
    if (!error) acceptor_.listen(asio::socket_base::max_listen_connections, error);
    if (error) {
        fail(error);
        return;
    }
    std::uint16_t port = acceptor_.local_endpoint(error).port();
    if (error) port = 0;
    post(Ready{port});
    if (serviceName_) {
        if (!advertiser_) advertiser_ = std::make_shared<AvahiServiceAdvertiser>();
        advertising_ = true;
        advertiser_->advertise(ServiceRegistration{*serviceName_,
                                                   std::string(RemoteService::serviceType),
                                                   port,
                                                   {{std::string(RemoteService::txtIDKey), device_.id}}});
    }
    accept();
    prepareEphemeralKeyLater();
}

// On a later turn, so the work that asked for it (starting to listen, a handshake that ended) is not
// held up by it; both ask at the end of their turn, so the thread that ran it makes the key next
// instead of waking another.
void ControlListener::prepareEphemeralKeyLater() {
    queue_->postContinuation([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->prepareEphemeralKey();
    });
}

void ControlListener::prepareEphemeralKey() {
    if (finished_ || nextEphemeral_) return;
    try {
        nextEphemeral_ = X25519PrivateKey::generate();
    } catch (const std::exception&) {
        // The connection makes its own, and reports a failure there.
    }
}

void ControlListener::accept() {
    std::weak_ptr<ControlListener> weak = weak_from_this();
    auto handler = [weak](std::error_code error, asio::ip::tcp::socket socket,
                          std::shared_ptr<StrandQueue> connectionQueue) {
        // A connection that arrives after the owner released the listener is dropped unstarted.
        if (auto self = weak.lock()) self->handleAccept(error, std::move(socket), std::move(connectionQueue));
    };
    // The accepted socket belongs to the strand of the connection that will own it.
    auto connectionQueue = queues_.makeStrandQueue("Ombrel.ControlConnection");
    acceptor_.async_accept(connectionQueue->context(),
                           asio::bind_executor(queue_->strand(), [handler = std::move(handler), connectionQueue](
                                                                     std::error_code error, asio::ip::tcp::socket socket) {
                               handler(error, std::move(socket), connectionQueue);
                           }));
}

void ControlListener::handleAccept(std::error_code error, asio::ip::tcp::socket socket,
                                   std::shared_ptr<StrandQueue> connectionQueue) {
    if (finished_) return;
    if (error) {
        if (error == asio::error::operation_aborted) return;
        if (isTransientAcceptError(error)) {
            accept();
        } else if (isExhaustionError(error)) {
            log_.error("Accepting a connection failed (" + error.message() + "); trying again shortly");
            queue_->postAfter(exhaustionPause, [weak = weak_from_this()] {
                auto self = weak.lock();
                if (self && !self->finished_) self->accept();
            });
        } else {
            fail(error);
        }
        return;
    }
    auto transport =
        TCPControlTransport::accepted(std::move(connectionQueue), std::move(socket), ControlConnection::tcpParameters);
    auto address = transport->endpoint() ? transport->endpoint()->host : std::string();
    // The next connection's key is made once this one's handshake is over, so that making it never
    // competes with a handshake in flight for the processors. A connection that comes before it is
    // ready makes its own.
    auto slot = admission_->admit(address, [weak = weak_from_this()] {
        if (auto self = weak.lock()) self->prepareEphemeralKeyLater();
    });
    if (!slot) {
        if (!refusing_) {
            log_.info("Refusing connections beyond " + std::to_string(handshakeLimits.total) + " unfinished handshakes, " +
                      std::to_string(handshakeLimits.perAddress) + " from one address (now from " + address + ")");
        }
        refusing_ = true;
        transport->resetNow();
        accept();
        return;
    }
    refusing_ = false;
    auto connection = ControlConnection::make(std::move(transport), ControlRole::server(authorize_), identity_,
                                              device_, queues_, std::nullopt,
                                              std::exchange(nextEphemeral_, std::nullopt));
    connection->holdDuringHandshake(std::move(*slot));
    post(Connection{std::move(connection)});
    accept();
}

void ControlListener::fail(std::error_code error) {
    finished_ = true;
    std::error_code ignored;
    acceptor_.close(ignored);
    if (advertising_) advertiser_->withdraw();
    advertising_ = false;
    post(Failed{error.message(), isErrno(error, EADDRINUSE)});
}

void ControlListener::post(Event event) {
    if (!eventQueue_ || !handler_) return;
    // Events end the listener's turn (an accept is followed only by the next accept), so the
    // owner's queue may take this thread rather than wake another.
    eventQueue_->postContinuation([stopped = stopped_, handler = handler_, event = std::move(event)] {
        if (!stopped->load()) handler(event);
    });
}

void ControlListener::stop() {
    stopped_->store(true);
    if (!queue_) {
        finished_ = true;
        std::error_code ignored;
        acceptor_.close(ignored);
        return;
    }
    queue_->post([self = shared_from_this()] { self->stopOnQueue(); });
}

void ControlListener::stopOnQueue() {
    finished_ = true;
    std::error_code ignored;
    acceptor_.close(ignored);
    if (advertising_) advertiser_->withdraw();
    advertising_ = false;
}

} // namespace ombrel
