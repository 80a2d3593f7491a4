#include "MessageExchange.hpp"

#include "IdentityFile.hpp"

#include "Ombrel/crypto/Crypto.hpp"
#include "Ombrel/protocol/RemoteService.hpp"

#include <charconv>
#include <cstdio>
#include <mutex>
#include <ostream>

namespace ombrel::client {
namespace {

constexpr double defaultTimeoutSeconds = 15;

std::size_t parseCount(const std::string& text, const std::string& option) {
    std::size_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) throw UsageError("--" + option + " needs a whole number");
    return value;
}

std::chrono::milliseconds parseTimeout(const std::optional<std::string>& text) {
    if (!text) return std::chrono::milliseconds(static_cast<long>(defaultTimeoutSeconds * 1000));
    try {
        std::size_t used = 0;
        double seconds = std::stod(*text, &used);
        if (used != text->size() || !(seconds > 0) || seconds > 86400) throw UsageError("");
        return std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    } catch (const std::exception&) {
        throw UsageError("--timeout needs a number of seconds");
    }
}

} // namespace

int exchangeMessages(const ClientOptions& options, std::vector<NetworkEndpoint> endpoints, ControlRole role,
                     std::ostream& out, std::ostream& err,
                     std::function<void(const ControlConnection::Ready&)> onReady) {
    const std::string identityPath = options.required("identity");
    std::vector<ControlMessage> messages;
    for (const auto& text : options.values("send")) {
        try {
            messages.push_back(ControlMessage::decode(toBytes(text)));
        } catch (const DecodingError& e) {
            throw UsageError(std::string("--send: not a control message: ") + e.what());
        }
    }
    const std::size_t expect = options.value("expect") ? parseCount(*options.value("expect"), "expect") : 0;
    const auto timeout = parseTimeout(options.value("timeout"));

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
        pool, ClientSession::Plan{std::move(endpoints), std::move(role), identity, std::move(device)});
    session->onMessage([&](const ControlMessage& message) { print("message " + toString(message.encoded())); });
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    auto remaining = [&] {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        return std::max(left, std::chrono::milliseconds(0));
    };

    int status = 0;
    if (!session->connect(timeout)) {
        print(session->failure().value_or("closed"));
        status = 1;
    } else {
        const auto& ready = *session->ready();
        print("ready " + ready.peer.device.name + " id=" + ready.peer.device.id +
              " key=" + base64::encode(ready.peer.staticKey));
        if (onReady) onReady(ready);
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
        if (expect > 0 && !session->waitForMessages(expect, remaining())) {
            if (!session->finalEvent()) print("timed out waiting for messages");
            status = 1;
        }
        session->close(last, std::max(remaining(), std::chrono::milliseconds(2500)));
        auto final = session->finalEvent();
        if (final) {
            print(describeFinal(*final));
            if (*final != ControlConnection::Event(ControlConnection::Closed{})) status = 1;
        } else {
            print("timed out");
            status = 1;
        }
    }
    session.reset();
    pool.stop();
    return status;
}

} // namespace ombrel::client
