/*
 * Opens a session with a host, sends the messages given as options, waits for a number of replies
 * if asked, and closes. pairedMac() builds the endpoint and the role with the pinned key that
 * callers can pass to exchangeMessages(). There the options are parsed first, then the identity is
 * loaded and the session connected; the session's queue prints what arrives while the calling
 * thread sends and waits. Status 0 needs a ready connection, the expected count and a close
 * without a reason.
 */
#include "MessageExchange.hpp"

#include "IdentityFile.hpp"

#include "Ombrel/crypto/Crypto.hpp"
#include "Ombrel/crypto/StaticIdentity.hpp"
#include "Ombrel/protocol/RemoteService.hpp"

#include <charconv>
#include <cstdio>
#include <mutex>
#include <ostream>

namespace ombrel::client {

PairedMac pairedMac(const ClientOptions& options) {
    std::string host = options.required("host");
    std::uint16_t port = options.value("port") ? parsePort(*options.value("port")) : RemoteService::defaultPort;
    auto macKey = base64::decode(options.required("mac-key"));
    // Text that is not Base64 and a key of another length are both usage mistakes; the size may be
    // read only once decoding has succeeded.
    if (!macKey || macKey->size() != StaticIdentity::keySize) {
        throw UsageError("--mac-key needs the Mac's 32-byte public key in Base64");
    }
    return {{std::move(host), port}, ControlRole::client(*macKey)};
}

int exchangeMessages(const ClientOptions& options, std::vector<NetworkEndpoint> endpoints, ControlRole role,
                     std::ostream& out, std::ostream& err,
                     std::function<void(const ControlConnection::Ready&)> onReady, ControlTransportPtr transport) {
    const std::string identityPath = options.required("identity");
    std::vector<ControlMessage> messages;
    // All texts are decoded before connecting, so one bad message stops the command before any of
    // them is sent.
    for (const auto& text : options.values("send")) {
        try {
            messages.push_back(ControlMessage::decode(toBytes(text)));
        } catch (const DecodingError& e) {
            throw UsageError(std::string("--send: not a control message: ") + e.what());
        }
    }
    const std::size_t expect = options.value("expect") ? parseCount(*options.value("expect"), "expect") : 0;
    const auto timeout = parseSeconds(options.value("timeout"), 15);

    auto phone = loadPhone(identityPath, options.value("name"), err);
    if (!phone) return 1;
    auto& [identity, device] = *phone;

    std::mutex outMutex;
    auto print = [&](const std::string& line) {
        std::lock_guard lock(outMutex);
        out << line << "\n" << std::flush;
    };

    ThreadPool pool(2);
    auto session = std::make_shared<ClientSession>(
        pool, ClientSession::Plan{std::move(endpoints), std::move(role), identity, std::move(device), std::move(transport)});
    // Every event is printed here, on the session's event queue, in the order it arrived.
    session->onEvent([&](const ControlConnection::Event& event) {
        if (auto ready = std::get_if<ControlConnection::Ready>(&event)) {
            print(describeReady(*ready));
        } else if (auto message = std::get_if<ControlConnection::Message>(&event)) {
            print("message " + toString(message->message.encoded()));
        } else {
            print(describeFinal(event));
        }
    });
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto remaining = [&] {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Past the deadline the difference is negative; as 0 it makes a wait test its condition
        // once and return.
        return std::max(left, std::chrono::milliseconds(0));
    };

    int status = 0;
    if (!session->connect(timeout)) {
        // A final event has printed itself; what else stopped the connection is said here.
        if (!session->finalEvent()) print(session->failure().value_or("closed"));
        status = 1;
    } else {
        if (onReady) onReady(*session->ready());
        auto connection = session->connection();
        std::optional<ControlMessage> last;
        for (std::size_t i = 0; i < messages.size(); ++i) {
            // With nothing to wait for, the last message closes the connection once handed over.
            if (i + 1 == messages.size() && expect == 0) {
                last = messages[i];
            } else {
                connection->send(messages[i]);
            }
        }
        // Counts from the start of the session, so messages that came before the sends above are
        // included.
        if (expect > 0 && !session->waitForMessages(expect, remaining())) {
            if (!session->finalEvent()) print("timed out waiting for messages");
            status = 1;
        }
        // Allows at least 2.5 seconds even when the deadline has passed, so that a slow but
        // orderly close is not reported as a timeout.
        session->close(last, std::max(remaining(), std::chrono::milliseconds(2500)));
        auto final = session->finalEvent();
        if (final) {
            // A Closed event that carries a reason differs from the empty one here, so it fails
            // the command just as a refusal does.
            if (*final != ControlConnection::Event(ControlConnection::Closed{})) status = 1;
        } else {
            print("timed out");
            status = 1;
        }
    }
    // Stops the queue's work before returning, since the handler refers to print and outMutex on
    // this stack.
    session.reset();
    pool.stop();
    return status;
}

} // namespace ombrel::client
