#pragma once

#include "Ombrel/control/NetworkEndpoint.hpp"
#include "Ombrel/coding/Bytes.hpp"
#include "Ombrel/runtime/Queue.hpp"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

namespace ombrel {

// Why a stream could not be set up or broke. `description` is what the user is shown.
struct TransportError {
    std::error_code code;
    std::string description;

    static TransportError from(std::error_code code) { return {code, code.message()}; }
    bool operator==(const TransportError&) const = default;
};

namespace transport_state {
struct Failed {
    TransportError error;
    bool operator==(const Failed&) const = default;
};
struct Ready {
    bool operator==(const Ready&) const = default;
};
struct Cancelled {
    bool operator==(const Cancelled&) const = default;
};
} // namespace transport_state

// What a transport reports to its owner: `failed` and `cancelled` are final.
struct ControlTransportState : std::variant<transport_state::Failed, transport_state::Ready, transport_state::Cancelled> {
    using Failed = transport_state::Failed;
    using Ready = transport_state::Ready;
    using Cancelled = transport_state::Cancelled;
    using variant::variant;

    static ControlTransportState failed(TransportError error) { return Failed{std::move(error)}; }
    static ControlTransportState ready() { return Ready{}; }
    static ControlTransportState cancelled() { return Cancelled{}; }
};

// The byte stream under a control connection.
//
// The contract a control connection relies on:
// - start() is called once, with the connection's own serial queue; every handler and completion
//   then runs on that queue, one at a time. A transport whose I/O completes on a queue of its own
//   offers it as queue(): its owner makes that queue its own and passes it to start().
// - The state handler gets `ready` once bytes can flow both ways, `failed` when the stream cannot
//   be set up or breaks, `cancelled` after cancel(). It may stay silent before `ready`.
// - The viability handler gets false while the path is unusable and true once it is usable
//   again; a transport may never call it.
// - send() delivers bytes in order after everything sent before and completes exactly once:
//   with no error once the bytes were handed to the stream, or with the error.
// - receive() completes exactly once with 1 to maximumLength bytes, or with no bytes and the
//   completion flag (the peer finished sending), or with an error; bytes and the flag may come
//   together. At most one receive is outstanding.
// - cancel() stops and releases the stream; it may be called more than once, from any thread,
//   and never fails. Callbacks may still arrive after it.
// - remoteHost() may be asked from any thread at any time.
class ControlTransport {
public:
    using StateHandler = std::function<void(ControlTransportState)>;
    using ViabilityHandler = std::function<void(bool viable)>;
    using SendCompletion = std::function<void(std::optional<TransportError>)>;
    using ReceiveCompletion =
        std::function<void(std::optional<Bytes> content, bool isComplete, std::optional<TransportError>)>;

    virtual ~ControlTransport() = default;

    // The peer's host as address text, or nothing while it is unknown.
    virtual std::optional<std::string> remoteHost() const = 0;
    // The peer this transport was made for, when it knows one before start().
    virtual std::optional<NetworkEndpoint> endpoint() const { return std::nullopt; }
    // The queue the transport's I/O completes on, when it has one of its own.
    virtual QueuePtr queue() const { return nullptr; }
    virtual void start(QueuePtr queue, StateHandler stateHandler, ViabilityHandler viabilityHandler) = 0;
    virtual void send(Bytes content, SendCompletion completion) = 0;
    virtual void receive(std::size_t maximumLength, ReceiveCompletion completion) = 0;
    virtual void cancel() = 0;
};

using ControlTransportPtr = std::shared_ptr<ControlTransport>;

} // namespace ombrel
