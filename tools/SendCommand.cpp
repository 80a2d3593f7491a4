/*
 * Sends files one at a time over a control connection and waits for each to end before offering
 * the next. runSend builds the session, directly or over an away path, and ties it to a
 * SendCommand: messages from the session go to deliver, and the sender's messages go back through
 * the session. The sender's events arrive on a queue of their own and reach the waiting run
 * through State, guarded by its mutex. Session and command refer to each other weakly, so neither
 * keeps the other alive.
 */
#include "SendCommand.hpp"

#include "ClientOptions.hpp"
#include "AwayReach.hpp"
#include "ClientSession.hpp"
#include "IdentityFile.hpp"
#include "MessageExchange.hpp"

#include "Ombrel/files/ByteCountFormat.hpp"
#include "Ombrel/crypto/Crypto.hpp"
#include "Ombrel/protocol/RemoteService.hpp"

#include <cstdio>
#include <ostream>
#include <system_error>

namespace ombrel::client {

namespace {

constexpr std::chrono::milliseconds pollInterval{250};

} // namespace

SendCommand::SendCommand(QueueFactory& queues, FileSender::Send send,
                         std::function<std::optional<std::string>()> connectionEnd)
    : connectionEnd_(std::move(connectionEnd)),
      sender_(FileSender::make(queues.makeQueue(std::string(FileSender::queueLabel)), std::move(send))) {
    // The handler takes its own reference to the state and does not capture this. state_ is
    // already built here, since its default initializer runs before the constructor body.
    sender_->setHandler(queues.makeQueue("client.send"), [state = state_](const FileSender::Event& event) {
        std::lock_guard lock(state->mutex);
        ++state->eventCount;
        // Only Saved and Failed finish a file. Other events just raise the count, which run reads
        // as progress.
        if (std::holds_alternative<FileSender::Saved>(event) || std::holds_alternative<FileSender::Failed>(event)) {
            state->end = event;
        }
        state->changed.notify_all();
    });
}

SendCommand::~SendCommand() { sender_->close(); }

void SendCommand::deliver(const ControlMessage& message) { sender_->handle(message); }

// A file that cannot be read or that the sender reports as failed sets the status to 1 and the
// next one still gets its turn. A lost connection or a stall returns at once, leaving the
// remaining files unoffered.
int SendCommand::run(const std::vector<std::filesystem::path>& files, std::chrono::milliseconds stallLimit,
                     std::ostream& out, std::ostream& err) {
    int status = 0;
    std::uint32_t id = 0;
    for (const auto& file : files) {
        // Counted for skipped files as well: if the first of two files is unreadable, the second
        // is offered with id 2.
        ++id;
        const std::string name = file.filename().string();
        std::error_code error;
        const bool regular = std::filesystem::is_regular_file(file, error);
        // file_size reports trouble through error and then returns a meaningless huge number, so
        // error is checked before size is used.
        const auto size = regular ? std::filesystem::file_size(file, error) : 0;
        if (!regular || error) {
            err << file.string() << ": " << FileSender::Text::cannotRead << "\n";
            status = 1;
            continue;
        }
        out << "sending " << name << " (" << formatByteCount(static_cast<std::int64_t>(size), ByteCountStyle::file)
            << ")\n"
            << std::flush;

        State& state = *state_;
        std::unique_lock lock(state.mutex);
        // Cleared before the offer, never after it: the handler may record the new file's end
        // before this thread holds the lock again, and a later reset would lose it. The loop below
        // is then skipped.
        state.end.reset();
        // The mutex is not held during offer, so the handler can record events meanwhile.
        lock.unlock();
        sender_->offer(id, name, size, file);
        lock.lock();

        auto lastProgress = std::chrono::steady_clock::now();
        std::uint64_t seen = state.eventCount;
        while (!state.end) {
            // Progress events wake this wait, but its predicate looks only at the end, so they are
            // noticed at the next poll. With a limit of 15 seconds, a stall is therefore reported
            // up to about a quarter of a second late.
            state.changed.wait_for(lock, pollInterval, [&] { return state.end.has_value(); });
            if (state.end) break;
            const auto now = std::chrono::steady_clock::now();
            // Comparing counts is enough, as it matters only whether anything happened since the
            // last poll. The time noted is that of the poll, not of the event.
            if (state.eventCount != seen) {
                seen = state.eventCount;
                lastProgress = now;
            }
            // Asked before the stall check, so a lost connection is reported as such and not as a
            // timeout. The state's mutex is held during this call, so connectionEnd_ must not wait
            // for the event handler.
            if (auto ended = connectionEnd_()) {
                err << name << ": the connection ended" << (ended->empty() ? "" : ": " + *ended) << "\n";
                return 1;
            }
            if (now - lastProgress > stallLimit) {
                err << name << ": timed out\n";
                return 1;
            }
        }
        if (auto saved = std::get_if<FileSender::Saved>(&*state.end)) {
            out << "saved " << name << " as " << saved->name << "\n" << std::flush;
        } else {
            err << name << ": " << std::get<FileSender::Failed>(*state.end).reason << "\n";
            status = 1;
        }
    }
    return status;
}

int runSend(const std::vector<std::string>& words, std::ostream& out, std::ostream& err) {
    auto options = ClientOptions::parse(words);
    std::vector<std::string> known{"identity", "host", "port", "mac-key", "timeout", "name"};
    known.insert(known.end(), awayOptions.begin(), awayOptions.end());
    options.allowOnly(known);
    const std::string identityPath = options.required("identity");
    // Away from home (--mac-id): through the rendezvous and a punched path instead of --host.
    const bool away = options.has("mac-id");
    // An away send has no endpoint to dial and uses only the role of this pair; the stream from
    // reachAway takes the endpoint's place in the plan below.
    auto mac = away ? PairedMac{{}, pinnedHost(options)} : pairedMac(options);
    const auto timeout = parseSeconds(options.value("timeout"), 15);
    std::vector<std::filesystem::path> files(options.arguments().begin(), options.arguments().end());
    if (files.empty()) throw UsageError("send needs at least one FILE");

    auto phone = loadPhone(identityPath, options.value("name"), err);
    if (!phone) return 1;
    auto& [identity, device] = *phone;

    std::unique_ptr<AwayPath> path;
    if (away) {
        path = reachAway(options, err);
        if (!path) return 1;
    }
    ThreadPool pool(2);
    auto session = std::make_shared<ClientSession>(
        pool, ClientSession::Plan{away ? std::vector<NetworkEndpoint>{} : std::vector<NetworkEndpoint>{mac.endpoint},
                                  std::move(mac.role), identity, std::move(device),
                                  path ? ControlTransportPtr(path->stream) : nullptr});
    std::weak_ptr<ClientSession> weakSession = session;
    // Starts as a failure, so a connection that never becomes ready needs no assignment.
    int status = 1;
    {
        auto command = std::make_shared<SendCommand>(
            pool,
            [weakSession](const ControlMessage& message) {
                auto session = weakSession.lock();
                if (auto connection = session ? session->connection() : nullptr) connection->send(message);
            },
            [weakSession]() -> std::optional<std::string> {
                auto session = weakSession.lock();
                auto final = session ? session->finalEvent() : std::nullopt;
                // An empty string means ended with nothing to tell, while nullopt means still
                // open; run stops on the first and carries on with the second. A session that is
                // already gone counts as ended.
                if (!session || final) return final ? describeFinal(*final) : std::string();
                return std::nullopt;
            });
        // Registered before connect, so that messages arriving right after the connection is ready
        // find their receiver.
        session->onEvent([weakCommand = std::weak_ptr<SendCommand>(command)](const ControlConnection::Event& event) {
            auto message = std::get_if<ControlConnection::Message>(&event);
            if (auto command = weakCommand.lock(); command && message) command->deliver(message->message);
        });

        if (!session->connect(timeout)) {
            err << session->failure().value_or("closed") << "\n";
        } else {
            // The same --timeout value bounds both the connecting above and the time a file may go
            // without progress.
            status = command->run(files, timeout, out, err);
            session->close(std::nullopt, std::chrono::milliseconds(2500));
        }
    }
    // The session is let go while the pool it was given is still running.
    session.reset();
    pool.stop();
    return status;
}

} // namespace ombrel::client
