#include "Ombrel/control/ControlConnection.hpp"

#include "Ombrel/control/ControlConnectionTexts.hpp"
#include "Ombrel/crypto/CryptoError.hpp"
#include "Ombrel/protocol/Framing.hpp"
#include "Ombrel/protocol/FramingError.hpp"
#include "Ombrel/control/TCPControlTransport.hpp"
#include "Ombrel/coding/ByteOrder.hpp"

#include <utility>
#include <limits>

namespace ombrel {

struct ControlConnection::Private {};

const ControlTCPParameters ControlConnection::tcpParameters{};

namespace {

std::string withPrefix(std::string_view prefix, const std::exception& error) {
    std::string text(prefix);
    text += error.what();
    return text;
}

// Our own send counter ran out: sealing once more would reuse a nonce under the same key.
class CounterExhausted : public std::runtime_error {
public:
    CounterExhausted() : std::runtime_error(std::string(ControlConnectionTexts::counterExhausted)) {}
};

} // namespace

std::shared_ptr<ControlConnection> ControlConnection::make(ControlTransportPtr transport, ControlRole role,
                                                           StaticIdentity identity, DeviceInfo device,
                                                           QueueFactory& queues,
                                                           std::optional<NetworkEndpoint> endpoint,
                                                           std::optional<X25519PrivateKey> ephemeral) {
    if (!endpoint) endpoint = transport->endpoint();
    QueuePtr queue = transport->queue();
    if (!queue) queue = queues.makeQueue("Ombrel.ControlConnection");
    return std::make_shared<ControlConnection>(std::move(transport), std::move(role), std::move(identity),
                                               std::move(device), std::move(queue), std::move(endpoint),
                                               std::move(ephemeral), Private{});
}

std::shared_ptr<ControlConnection> ControlConnection::connect(NetworkEndpoint endpoint, ControlRole role,
                                                              StaticIdentity identity, DeviceInfo device,
                                                              StrandQueueFactory& queues) {
    auto transport =
        TCPControlTransport::connecting(queues.makeStrandQueue("Ombrel.ControlConnection"), endpoint, tcpParameters);
    return make(std::move(transport), std::move(role), std::move(identity), std::move(device), queues,
                std::move(endpoint));
}

ControlConnection::ControlConnection(ControlTransportPtr transport, ControlRole role, StaticIdentity identity,
                                     DeviceInfo device, QueuePtr queue, std::optional<NetworkEndpoint> endpoint,
                                     std::optional<X25519PrivateKey> ephemeral, Private)
    : endpoint_(std::move(endpoint)),
      transport_(std::move(transport)),
      role_(std::move(role)),
      identity_(std::move(identity)),
      device_(std::move(device)),
      queue_(std::move(queue)),
      ephemeral_(std::move(ephemeral)),
      decoder_(Framing::maxHandshakeFrameSize) {}

ControlConnection::~ControlConnection() {
    alive_->store(false);
    // Timers and transport callbacks hold the connection weakly, so none of them can run now.
    nonViableClose_.cancel();
    finalMessageTimer_.cancel();
    partialFrameWait_.cancel();
    transport_->cancel();
}

// --- Public operations: each hops onto the queue, keeping the connection alive until it runs.

void ControlConnection::start(QueuePtr callbackQueue, Handler handler) {
    // Callers start a connection as the last step of their own turn (an owner handed it by a
    // listener), so the connection's queue may take the calling thread rather than wake another.
    queue_->postContinuation([self = shared_from_this(), callbackQueue = std::move(callbackQueue),
                  handler = std::move(handler)]() mutable { self->startOnQueue(std::move(callbackQueue), std::move(handler)); });
}

void ControlConnection::send(ControlMessage message) {
    // In place when the caller already runs on the connection's queue (an owner that adopted it):
    // sending delivers nothing synchronously, so no handler runs inside this call. From another
    // queue of the same threads (an owner answering a message) the send waits for the calling
    // thread to finish its turn instead of waking another one.
    if (queue_->isCurrent()) {
        sendMessage(message);
        return;
    }
    queue_->postContinuation([self = shared_from_this(), message = std::move(message)] { self->sendMessage(message); });
}

void ControlConnection::sendAndClose(ControlMessage message) {
    sendAndClose(std::move(message), nullptr);
}

void ControlConnection::sendAndClose(ControlMessage message, std::function<void(bool handedOver)> handedOver) {
    queue_->post([self = shared_from_this(), message = std::move(message), handedOver = std::move(handedOver)] {
        self->sendAndCloseOnQueue(message, handedOver);
    });
}

void ControlConnection::close() {
    queue_->post([self = shared_from_this()] { self->finish(Closed{}); });
}

// --- On the queue.

void ControlConnection::startOnQueue(QueuePtr callbackQueue, Handler handler) {
    if (!in<Handshaking>()) return;
    callbackQueue_ = std::move(callbackQueue);
    handler_ = handler ? std::make_shared<const Handler>(std::move(handler)) : nullptr;
    if (started_) return; // a transport is started once; a second start only replaces the handler
    started_ = true;

    std::weak_ptr<ControlConnection> weak = weak_from_this();
    transport_->start(
        queue_,
        [weak](ControlTransportState state) {
            if (auto self = weak.lock()) self->handleTransportState(state);
        },
        [weak](bool viable) {
            if (auto self = weak.lock()) self->handleViability(viable);
        });
    requestRead();
    // Made while the transport connects and the peer's hello travels, rather than when it is needed.
    if (!ephemeral_) {
        try {
            ephemeralKey();
        } catch (const std::exception&) {
            // Tried again, and reported, where the key is needed.
        }
    }
    // Never cancelled: it looks at the phase when it fires.
    queue_->postAfter(handshakeTimeout, [weak] {
        if (auto self = weak.lock()) self->handshakeTimedOut();
    });
}

void ControlConnection::handleTransportState(const ControlTransportState& state) {
    if (auto failed = std::get_if<ControlTransportState::Failed>(&state)) {
        finish(Closed{failed->error.description});
    } else if (std::holds_alternative<ControlTransportState::Cancelled>(state)) {
        finish(Closed{});
    } else if (!role_.isServer() && in<Handshaking>() && !clientHelloBytes_) {
        try {
            sendClientHello();
        } catch (const std::exception& error) {
            finish(Closed{withPrefix(ControlConnectionTexts::protocolErrorPrefix, error)});
        }
    }
}

void ControlConnection::handleViability(bool viable) {
    nonViableClose_.cancel();
    nonViableClose_ = Timer();
    if (viable || role_.isServer() || !in<Secure>()) return;
    std::weak_ptr<ControlConnection> weak = weak_from_this();
    nonViableClose_ = queue_->postAfter(nonViableGrace, [weak] {
        auto self = weak.lock();
        if (self && self->in<Secure>()) self->finish(Closed{std::string(ControlConnectionTexts::timedOut)});
    });
}

void ControlConnection::handshakeTimedOut() {
    if (in<Handshaking>() || in<Confirming>()) finish(Closed{std::string(ControlConnectionTexts::timedOut)});
}

void ControlConnection::requestRead() {
    std::weak_ptr<ControlConnection> weak = weak_from_this();
    transport_->receive(readSize, [weak](std::optional<Bytes> content, bool isComplete, std::optional<TransportError> error) {
        if (auto self = weak.lock()) self->handleReceive(std::move(content), isComplete, std::move(error));
    });
}

void ControlConnection::handleReceive(std::optional<Bytes> content, bool isComplete, std::optional<TransportError> error) {
    if (in<Finished>() || in<Refusing>()) return;
    if (content && !content->empty()) {
        decoder_.push(std::move(*content));
        bool tookFrames = false;
        try {
            while (auto frame = decoder_.nextInPlace()) {
                tookFrames = true;
                handleFrame(*frame);
                if (in<Finished>() || in<Refusing>()) return;
            }
        } catch (const std::exception& failure) {
            finish(Closed{withPrefix(ControlConnectionTexts::protocolErrorPrefix, failure)});
            return;
        }
        decoder_.releaseConsumed();
        watchPartialFrame(tookFrames);
    }
    if (error) {
        finish(Closed{error->description});
    } else if (isComplete) {
        // The peer finished sending: an orderly end, whatever phase or partial frame it left.
        finish(Closed{});
    } else {
        requestRead();
    }
}

void ControlConnection::handleFrame(std::span<std::uint8_t> payload) {
    if (in<Handshaking>()) {
        if (role_.isServer()) {
            handleClientHello(payload);
        } else {
            handleServerHello(payload);
        }
    } else if (in<Confirming>()) {
        handleKeyConfirmation(payload);
    } else if (in<Secure>()) {
        if (receiveCounter_ == std::numeric_limits<std::uint64_t>::max()) throw CryptoError::authenticationFailed();
        if (payload.size() < Opener::tagSize) throw CryptoError::malformedPacket();
        // Opened where it arrived: the frame is not needed once its text is read.
        const auto plaintext = payload.first(payload.size() - Opener::tagSize);
        opener_->open(payload, receiveCounter_, {}, plaintext);
        ++receiveCounter_;
        deliver(Message{ControlMessage::decode(plaintext)});
    }
    // Closing, refusing and finished: frames are ignored.
}

void ControlConnection::watchPartialFrame(bool tookFrames) {
    // Before it is secure the handshake's own time-out bounds the connection.
    if (!in<Secure>() || decoder_.buffer().empty()) {
        partialFrameWait_.cancel();
        partialFrameWait_ = Timer();
        return;
    }
    if (partialFrameWait_.isPending() && !tookFrames) return;
    partialFrameWait_.cancel();
    std::weak_ptr<ControlConnection> weak = weak_from_this();
    partialFrameWait_ = queue_->postAfter(frameCompletionTimeout, [weak] {
        auto self = weak.lock();
        if (self && self->in<Secure>()) {
            self->finish(Closed{std::string(ControlConnectionTexts::protocolErrorPrefix) +
                                std::string(ControlConnectionTexts::frameTimedOut)});
        }
    });
}

Bytes ControlConnection::sealMessage(const ControlMessage& message) {
    // The text is written where its ciphertext goes, between the header and the tag, and sealed there.
    Bytes frame = message.encoded(Framing::headerLength, Sealer::tagSize);
    const std::size_t plaintextSize = frame.size() - Framing::headerLength - Sealer::tagSize;
    auto sealedSize = static_cast<std::int64_t>(Sealer::sealedSize(plaintextSize));
    if (sealedSize > Framing::maxFrameSize) throw FramingError::frameTooLarge(sealedSize);
    if (sendCounter_ == std::numeric_limits<std::uint64_t>::max()) throw CounterExhausted();
    storeUInt32BigEndian(frame.data(), static_cast<std::uint32_t>(sealedSize));
    const auto box = std::span(frame).subspan(Framing::headerLength);
    sealer_->seal(box.first(plaintextSize), sendCounter_, {}, box);
    return frame;
}

void ControlConnection::sendMessage(const ControlMessage& message) {
    if (!in<Secure>()) return;
    Bytes sealed;
    try {
        sealed = sealMessage(message);
    } catch (const std::exception& error) {
        finish(Closed{withPrefix(ControlConnectionTexts::encryptErrorPrefix, error)});
        return;
    }
    ++sendCounter_;
    sendFramed(std::move(sealed));
}

void ControlConnection::sendAndCloseOnQueue(const ControlMessage& message, std::function<void(bool)> handedOver) {
    // Reports once: whichever of the send, the wait or an earlier end comes first decides.
    auto report = [once = std::make_shared<std::function<void(bool)>>(std::move(handedOver))](bool written) {
        if (auto f = std::exchange(*once, nullptr)) f(written);
    };
    if (!in<Secure>()) {
        report(false);
        finish(Closed{});
        return;
    }
    Bytes sealed;
    try {
        sealed = sealMessage(message);
    } catch (const std::exception&) {
        report(false);
        finish(Closed{});
        return;
    }
    ++sendCounter_;
    phase_ = Closing{};
    // Held weakly: an owner that lets go while the message is on its way ends the connection now
    // (the handover is still told, by the transport's completion).
    std::weak_ptr<ControlConnection> weak = weak_from_this();
    auto end = [weak] {
        if (auto self = weak.lock()) self->finish(Closed{});
    };
    sendFramed(std::move(sealed), [end, report] {
        report(true);
        end();
    }, [report] { report(false); });
    finalMessageTimer_ = queue_->postAfter(finalMessageWait, [end, report] {
        report(false);
        end();
    });
}

void ControlConnection::sendFrame(const Bytes& payload, std::function<void()> afterSend,
                                  std::function<void()> onFailure) {
    sendFramed(Framing::frame(payload), std::move(afterSend), std::move(onFailure));
}

void ControlConnection::sendFramed(Bytes frame, std::function<void()> afterSend, std::function<void()> onFailure) {
    std::weak_ptr<ControlConnection> weak = weak_from_this();
    transport_->send(std::move(frame), [weak, afterSend = std::move(afterSend),
                                               onFailure = std::move(onFailure)](std::optional<TransportError> error) {
        if (error) {
            if (onFailure) onFailure();
            if (auto self = weak.lock()) self->finish(Closed{error->description});
            return;
        }
        if (afterSend) afterSend();
    });
}

void ControlConnection::finish(Event event) {
    if (in<Finished>()) return;
    phase_ = Finished{};
    nonViableClose_.cancel();
    nonViableClose_ = Timer();
    finalMessageTimer_.cancel();
    partialFrameWait_.cancel();
    handshakeSlot_.release();
    // Forget the callback before cancelling: a transport may report its cancellation right away,
    // and that report must find the connection finished.
    auto handler = std::move(handler_);
    auto callbackQueue = std::move(callbackQueue_);
    handler_ = nullptr;
    callbackQueue_ = nullptr;
    transport_->cancel();
    if (handler && callbackQueue) {
        // Always a turn of its own: finishing can happen inside a public call.
        callbackQueue->post([alive = alive_, handler = std::move(handler), event = std::move(event)] {
            if (alive->load()) (*handler)(event);
        });
    }
}

void ControlConnection::deliver(Event event) {
    if (!handler_ || !callbackQueue_) return;
    if (callbackQueue_ == queue_) {
        // The owner lives on the connection's queue. Ready and messages come only from the
        // transport's completions, never from inside a public call, and nothing is waiting on
        // the queue before them (only the final event is posted, and nothing follows it), so
        // they are handed over here without a turn of the queue.
        if (!alive_->load()) return;
        auto handler = handler_; // the handler may finish the connection, which lets it go
        (*handler)(event);
        // An owner that let go inside the handler holds no reference any more, only the caller
        // of this completion does: nothing further is delivered, as when it is destroyed.
        if (weak_from_this().use_count() <= 1) alive_->store(false);
        return;
    }
    // Deliveries come at the end of a completion's short work: the owner's queue may take over
    // this thread instead of waking another.
    callbackQueue_->postContinuation([alive = alive_, handler = handler_, event = std::move(event)] {
        if (alive->load()) (*handler)(event);
    });
}

} // namespace ombrel
