#pragma once

#include "Ombrel/protocol/ControlMessage.hpp"
#include "Ombrel/control/ControlRole.hpp"
#include "Ombrel/control/ControlTCPParameters.hpp"
#include "Ombrel/control/ControlTransport.hpp"
#include "Ombrel/control/HandshakeAdmission.hpp"
#include "Ombrel/protocol/DeviceInfo.hpp"
#include "Ombrel/protocol/FrameDecoder.hpp"
#include "Ombrel/control/NetworkEndpoint.hpp"
#include "Ombrel/crypto/Opener.hpp"
#include "Ombrel/control/PeerInfo.hpp"
#include "Ombrel/crypto/Sealer.hpp"
#include "Ombrel/crypto/SessionKeys.hpp"
#include "Ombrel/crypto/StaticIdentity.hpp"
#include "Ombrel/crypto/X25519PrivateKey.hpp"
#include "Ombrel/runtime/Queue.hpp"
#include "Ombrel/runtime/StrandQueueFactory.hpp"

#include <asio/io_context.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

namespace ombrel {

namespace control_connection_event {
// Handshake and key confirmation succeeded.
struct Ready {
    PeerInfo peer;
    SessionKeys keys;
    bool operator==(const Ready&) const = default;
};
// One message from the peer.
struct Message {
    ControlMessage message;
    bool operator==(const Message&) const = default;
};
// Client only, final: the host refused the phone, or its key is not the pinned one.
struct Rejected {
    std::string reason;
    bool operator==(const Rejected&) const = default;
};
// Final: the connection ended; no reason means an orderly end.
struct Closed {
    std::optional<std::string> reason;
    bool operator==(const Closed&) const = default;
};
} // namespace control_connection_event

// One authenticated, encrypted control link, in either role. It drives a byte-stream transport,
// cuts it into frames, runs the hello exchange and key confirmation, then carries control
// messages as sealed frames.
//
// All state lives on the connection's own serial queue ("Ombrel.ControlConnection"). Public
// operations may be called from any thread; each hops onto that queue and takes effect in call
// order. Events go to the owner's handler on the owner's queue: at most one `ready`, `message`
// only after it, then exactly one final event (`rejected` or `closed`), unless the owner lets go
// of the connection first or never starts it. Letting go cancels the transport and delivers
// nothing further, not even an event already on its way.
class ControlConnection final : public std::enable_shared_from_this<ControlConnection> {
public:
    using Ready = control_connection_event::Ready;
    using Message = control_connection_event::Message;
    using Rejected = control_connection_event::Rejected;
    using Closed = control_connection_event::Closed;

    struct Event : std::variant<Ready, Message, Rejected, Closed> {
        using variant::variant;
        bool isFinal() const { return std::holds_alternative<Rejected>(*this) || std::holds_alternative<Closed>(*this); }
    };
    using Handler = std::function<void(const Event&)>;

    // From start until the connection must be secure.
    static constexpr Duration handshakeTimeout = std::chrono::seconds(10);
    // How long a client's secure connection may stay without a usable path.
    static constexpr Duration nonViableGrace = std::chrono::seconds(2);
    // The most bytes asked of the transport at a time.
    static constexpr std::size_t readSize = 65536;
    // The longest wait for a last message (or a refusal) to be handed over before closing anyway.
    static constexpr Duration finalMessageWait = std::chrono::seconds(2);
    // Once secure, how long a frame may take to arrive from its first byte to its last; a peer
    // that starts a large frame and stops cannot hold its bytes here for ever.
    static constexpr Duration frameCompletionTimeout = std::chrono::seconds(60);
    // The TCP settings of every control link, also used by the listener.
    static const ControlTCPParameters tcpParameters;
    // What each end seals as its first frame to prove it holds the same keys: 24 ASCII bytes.
    static const std::array<std::uint8_t, 24> keyConfirmationPlaintext;

    // Over a transport that has not been started. When no endpoint is given the transport's is
    // used. The connection runs on the transport's own queue when it has one, else on a queue of
    // `queues`. Nothing is sent or reported before start(). `ephemeral` is this connection's own
    // key, made ahead by an owner that can afford it off the connection's path (the listener);
    // without it the connection makes one once it has started its transport, while the peer's
    // first bytes are still on their way. Never give one key to two connections.
    static std::shared_ptr<ControlConnection> make(ControlTransportPtr transport, ControlRole role,
                                                   StaticIdentity identity, DeviceInfo device, QueueFactory& queues,
                                                   std::optional<NetworkEndpoint> endpoint = std::nullopt,
                                                   std::optional<X25519PrivateKey> ephemeral = std::nullopt);
    // The phone's way to reach a host: a new TCP connection to `endpoint`, opened on start().
    static std::shared_ptr<ControlConnection> connect(NetworkEndpoint endpoint, ControlRole role,
                                                      StaticIdentity identity, DeviceInfo device,
                                                      StrandQueueFactory& queues);
    ~ControlConnection();
    ControlConnection(const ControlConnection&) = delete;
    ControlConnection& operator=(const ControlConnection&) = delete;

    // Starts the transport and the handshake; events go to `handler` on `callbackQueue`. Once the
    // connection has finished this stores nothing and delivers nothing.
    void start(QueuePtr callbackQueue, Handler handler);
    // Sends one message; dropped without notice unless the connection is ready and not closing.
    void send(ControlMessage message);
    // Sends a last message and closes once it has been handed to the transport (at most
    // finalMessageWait later). Before ready it closes at once without sending.
    void sendAndClose(ControlMessage message);
    // The same; `handedOver` then runs once on the connection's queue, before the final event is
    // delivered: true when the message (and so every message sent before it) was written to the
    // transport, false when the connection ended without that.
    void sendAndClose(ControlMessage message, std::function<void(bool handedOver)> handedOver);
    // Ends the connection with `closed` and no reason.
    void close();

    // Keeps `slot` until the connection is secure or has finished, whichever comes first. Called
    // by the maker before the connection is handed out, never once it has started.
    void holdDuringHandshake(HandshakeSlot slot) { handshakeSlot_ = std::move(slot); }

    const std::optional<NetworkEndpoint>& endpoint() const { return endpoint_; }
    // The transport's answer, read without going through the queue.
    std::optional<std::string> remoteHost() const { return transport_->remoteHost(); }
    const std::string& queueLabel() const { return queue_->label(); }

    struct Private;
    ControlConnection(ControlTransportPtr transport, ControlRole role, StaticIdentity identity, DeviceInfo device,
                      QueuePtr queue, std::optional<NetworkEndpoint> endpoint,
                      std::optional<X25519PrivateKey> ephemeral, Private);

private:
    friend struct ControlConnectionProbe; // tests reach the counters through it

    struct Handshaking {};
    struct Confirming {
        SessionKeys keys;
        PeerInfo peer;
    };
    struct Secure {
        SessionKeys keys;
    };
    struct Closing {};
    // Server only: the refusal is on its way to the client; the connection ends with `reason` once
    // it was handed over, or finalMessageWait later. Nothing the client sends is looked at.
    struct Refusing {
        std::string reason;
    };
    struct Finished {};
    using Phase = std::variant<Confirming, Secure, Handshaking, Closing, Refusing, Finished>;

    // On the queue.
    void startOnQueue(QueuePtr callbackQueue, Handler handler);
    void handleTransportState(const ControlTransportState& state);
    void handleViability(bool viable);
    void handshakeTimedOut();
    void requestRead();
    void handleReceive(std::optional<Bytes> content, bool isComplete, std::optional<TransportError> error);
    // `payload` lies in the decoder's buffer and may be overwritten.
    void handleFrame(std::span<std::uint8_t> payload);
    // Keeps the deadline of a frame that has begun to arrive; `tookFrames` restarts it.
    void watchPartialFrame(bool tookFrames);
    void sendMessage(const ControlMessage& message);
    void sendAndCloseOnQueue(const ControlMessage& message, std::function<void(bool)> handedOver);
    // The frame of the message sealed under the send key and the send counter, sealed straight
    // into the frame's buffer; throws on failure (the counter is then not advanced).
    Bytes sealMessage(const ControlMessage& message);
    void sendFrame(const Bytes& payload, std::function<void()> afterSend = nullptr,
                   std::function<void()> onFailure = nullptr);
    // The same for a payload already framed.
    void sendFramed(Bytes frame, std::function<void()> afterSend = nullptr, std::function<void()> onFailure = nullptr);
    void finish(Event event);
    void deliver(Event event);

    // The hello exchange and key confirmation (ControlConnectionHandshake.cpp).
    Bytes makeHello(std::optional<Bytes> pairingProof, std::optional<std::string> error);
    // This connection's ephemeral key, made on first use when no one handed one over.
    const X25519PrivateKey& ephemeralKey();
    void sendClientHello();
    void handleClientHello(std::span<const std::uint8_t> payload);
    void handleServerHello(std::span<const std::uint8_t> payload);
    void refuse(const std::string& reason);
    void enterConfirming(const SessionKeys& keys, PeerInfo peer);
    void handleKeyConfirmation(std::span<const std::uint8_t> payload);

    template <class P>
    bool in() const { return std::holds_alternative<P>(phase_); }

    const std::optional<NetworkEndpoint> endpoint_;
    const ControlTransportPtr transport_;
    const ControlRole role_;
    const StaticIdentity identity_;
    const DeviceInfo device_;
    const QueuePtr queue_;

    // Everything below is touched only on queue_.
    Phase phase_ = Handshaking{};
    bool started_ = false;
    std::optional<X25519PrivateKey> ephemeral_;
    std::optional<Bytes> clientHelloBytes_;
    // Client only: X25519 of our static key and the pinned host key, made while the host's hello
    // travels; used once, then wiped.
    std::optional<SecretBytes> staticSecret_;
    std::uint64_t sendCounter_ = 0;
    std::uint64_t receiveCounter_ = 0;
    FrameDecoder decoder_;
    std::optional<Sealer> sealer_;
    std::optional<Opener> opener_;
    QueuePtr callbackQueue_;
    // Shared with the deliveries on their way, and kept alive by one that runs here while the
    // connection finishes inside it.
    std::shared_ptr<const Handler> handler_;
    Timer nonViableClose_;
    Timer finalMessageTimer_; // a last message's or a refusal's bounded wait
    Timer partialFrameWait_;
    HandshakeSlot handshakeSlot_;
    // Cleared on destruction: events already on their way to the owner are then dropped.
    const std::shared_ptr<std::atomic<bool>> alive_ = std::make_shared<std::atomic<bool>>(true);
};

} // namespace ombrel
