/*
 * Carries out one action on a paired host by racing connections to its known addresses against one
 * found by browsing. The first connection to report Ready becomes the winner and the others are
 * closed. Once SessionReady arrives, the winner sends the action and then Leaving, and the outcome
 * is settled when that connection ends or the deadline fires. Public calls only post to the run's
 * queue, where the timers and event handlers work on the shared state without a lock. An empty
 * completion_ marks the run as finished.
 */
#include "Ombrel/phone/OneShotRun.hpp"

#include "Ombrel/models/AppLookup.hpp"
#include "Ombrel/protocol/RemoteService.hpp"

#include <algorithm>

namespace ombrel {

// Defined only here, so the constructor can be public for std::make_shared while code elsewhere
// cannot create the tag it requires.
struct OneShotRun::Private {};

std::shared_ptr<OneShotRun> MacCommandRunner::run(OneShotAction action, SavedMac mac, Environment environment,
                                                  QueuePtr completionQueue, Completion completion) const {
    auto run = std::make_shared<OneShotRun>(*this, std::move(mac), std::move(action), std::move(environment),
                                            std::move(completionQueue), std::move(completion), OneShotRun::Private{});
    // This cannot move into the constructor: shared_from_this works only once a shared_ptr owns
    // the run.
    run->start();
    return run;
}

OneShotRun::OneShotRun(MacCommandRunner runner, SavedMac mac, OneShotAction action,
                       MacCommandRunner::Environment environment, QueuePtr completionQueue,
                       MacCommandRunner::Completion completion, Private)
    : runner_(std::move(runner)), mac_(std::move(mac)), action_(std::move(action)),
      environment_(std::move(environment)), queue_(environment_.queues->makeQueue("Ombrel.MacCommandRunner")),
      completionQueue_(std::move(completionQueue)), completion_(std::move(completion)) {}

void OneShotRun::start() {
    queue_->post([self = shared_from_this()] { self->begin(); });
}

void OneShotRun::cancel() {
    // Posting puts the cancel in line with the run's other steps. If it overtakes begin,
    // cancelled_ stops begin from starting anything.
    queue_->post([self = shared_from_this()] {
        self->cancelled_ = true;
        self->finish(MacCommandError{MacCommandError::Kind::cancelled, std::nullopt});
    });
}

void OneShotRun::begin() {
    if (cancelled_ || finished()) return; // a cancel that came first has finished the run
    auto self = shared_from_this();
    // Timers are never cancelled: each looks at the run's state when it fires.
    queue_->postAfter(runner_.timeout, [self] { self->deadlineReached(); });

    const auto endpoints = mac_.endpoints();
    // Set before any timer is posted, so that an early failure does not look like the last one
    // while other addresses still wait their turn.
    hostsLeftToStart_ = endpoints.size();
    const bool browsing = runner_.useBonjour && environment_.makeBrowser;
    const Duration headStart = browsing ? runner_.bonjourHeadStart : Duration::zero();
    // With no address and no browsing nothing can ever connect, so the run fails as unreachable
    // now and does not sit out the deadline.
    if (!browsing && endpoints.empty()) {
        bonjourWindowOver_ = true;
        failIfExhausted();
        return;
    }
    for (std::size_t k = 0; k < endpoints.size(); ++k) {
        // Addresses start one after another. With no head start and a stagger of 250 ms, three
        // hosts start at 0, 250 and 500 ms; a head start of 100 ms makes that 100, 350 and 600.
        queue_->postAfter(headStart + runner_.stagger * static_cast<std::int64_t>(k),
                          [self, endpoint = endpoints[k]] { self->startScheduledHost(endpoint); });
    }
    if (browsing) {
        startBrowsing();
        // The attempts may all have failed before the window ends, with no further event to come,
        // so exhaustion has to be checked again here.
        queue_->postAfter(runner_.bonjourWindow, [self] {
            self->bonjourWindowOver_ = true;
            self->failIfExhausted();
        });
    } else {
        // Without browsing there is no window to wait for, and the last failed attempt may end the
        // run.
        bonjourWindowOver_ = true;
    }
}

void OneShotRun::startScheduledHost(const NetworkEndpoint& endpoint) {
    // Counts down even when no attempt follows, because failIfExhausted reads this as the number
    // of address timers still to fire.
    --hostsLeftToStart_;
    if (!finished() && !winner_) startAttempt(endpoint);
}

void OneShotRun::startAttempt(const NetworkEndpoint& endpoint) {
    auto connection =
        environment_.connect(endpoint, ControlRole::client(mac_.publicKey), runner_.identity, runner_.device);
    // Stored before the start: attempts_ owns the connection, and the handler below can only reach
    // it while an owner exists.
    attempts_.push_back(connection);
    // Weak on both sides, since the run owns its connections and a handler with strong pointers
    // could keep the two alive through each other.
    std::weak_ptr<OneShotRun> weakRun = weak_from_this();
    std::weak_ptr<ControlConnection> weakConnection = connection;
    connection->start(queue_, [weakRun, weakConnection](const Event& event) {
        auto run = weakRun.lock();
        auto connection = weakConnection.lock();
        if (run && connection) run->handleAttemptEvent(connection, event);
    });
}

void OneShotRun::startBrowsing() {
    browser_ = environment_.makeBrowser();
    // Without a browser the window timer still runs, so the known addresses keep their chance and
    // exhaustion is still noticed.
    if (!browser_) return;
    std::weak_ptr<OneShotRun> weak = weak_from_this();
    browser_->start(
        std::string(RemoteService::serviceType), queue_,
        [weak](const std::vector<BrowseResult>& results) {
            if (auto self = weak.lock()) self->handleBrowseResults(results);
        },
        [weak](const std::string&) {
            // A failed browse only drops the browser; the window still decides.
            if (auto self = weak.lock()) self->dropBrowser();
        });
}

void OneShotRun::handleBrowseResults(const std::vector<BrowseResult>& results) {
    // The match is on the identifier in the TXT record, so a host that has changed its name is
    // still found.
    auto match = std::find_if(results.begin(), results.end(), [&](const BrowseResult& result) {
        return result.txtValue(RemoteService::txtIDKey) == mac_.id;
    });
    if (match == results.end()) return;
    // Results can be reported repeatedly; only the first match starts an attempt, and none does
    // after a winner or an outcome.
    if (startedBonjourAttempt_ || finished() || winner_) return;
    startedBonjourAttempt_ = true;
    dropBrowser();
    startAttempt(match->endpoint);
}

void OneShotRun::dropBrowser() {
    if (browser_) browser_->cancel();
    browser_.reset();
}

// Ends the run only when nothing can still succeed: no live attempt, no address waiting for its
// timer, and browsing either out of time or already used for its one attempt.
void OneShotRun::failIfExhausted() {
    if (finished() || winner_ || !attempts_.empty() || hostsLeftToStart_ != 0) return;
    if (!bonjourWindowOver_ && !startedBonjourAttempt_) return;
    // A rejection outranks connection errors, whichever came last: if one address rejects and
    // another then closes with an error, the run reports `rejected`.
    if (lastRejection_) {
        finish(MacCommandError{MacCommandError::Kind::rejected, lastRejection_});
    } else {
        finish(MacCommandError{MacCommandError::Kind::unreachable, lastError_});
    }
}

void OneShotRun::handleAttemptEvent(const std::shared_ptr<ControlConnection>& connection, const Event& event) {
    if (finished()) return;
    if (connection == winner_) {
        if (auto message = std::get_if<ControlConnection::Message>(&event)) {
            handleMessage(message->message);
        } else if (event.isFinal()) {
            // A failure found earlier goes first. After a missing app the connection also closes
            // in good order, and that must not pass for success.
            if (failureAfterLeaving_) {
                finish(*failureAfterLeaving_);
            } else if (actionWritten_) {
                finish(result());
            } else {
                // Handed over is not enough: a connection that ended before writing the action
                // may never have delivered it.
                finish(MacCommandError{MacCommandError::Kind::interrupted, std::nullopt});
            }
        }
        return;
    }

    // Erasing the entry leaves `connection` valid, because the handler in startAttempt holds its
    // own shared pointer during this call.
    auto forget = [&] { std::erase(attempts_, connection); };
    if (auto rejected = std::get_if<ControlConnection::Rejected>(&event)) {
        lastRejection_ = rejected->reason;
        forget();
        failIfExhausted();
    } else if (auto closed = std::get_if<ControlConnection::Closed>(&event)) {
        // A close without a reason keeps the error of an earlier attempt, which tells the caller
        // more.
        if (closed->reason) lastError_ = closed->reason;
        forget();
        failIfExhausted();
    } else if (auto ready = std::get_if<ControlConnection::Ready>(&event)) {
        // Another contender's Ready may already have been queued when the winner was chosen, so a
        // late one is closed here.
        if (winner_) {
            connection->close();
            return;
        }
        winner_ = connection;
        peerName_ = ready->peer.device.name;
        // The winner must leave attempts_ before the loop, which closes whatever is still in it.
        forget();
        for (auto& other : attempts_) other->close();
        attempts_.clear();
        dropBrowser();
        winner_->send(ControlMessage::Preferences{SessionPreferences{false, DisconnectAction::nothing, std::nullopt}});
    }
}

// Pings are answered at any stage. SessionReady triggers the action, except that opening an app
// first needs the host's list, which arrives in pages.
void OneShotRun::handleMessage(const ControlMessage& message) {
    if (auto ping = std::get_if<ControlMessage::Ping>(&message)) {
        winner_->send(ControlMessage::Pong{ping->id, ping->sentAt});
        return;
    }
    if (auto ready = std::get_if<ControlMessage::SessionReady>(&message)) {
        wakeAddresses_ = ready->info.wakeAddresses;
        if (auto command = std::get_if<OneShotAction::Command>(&action_)) {
            winner_->send(ControlMessage::Command{command->command});
            sendActionAndLeave();
        } else if (auto text = std::get_if<OneShotAction::Text>(&action_)) {
            for (auto& chunk : InputEvent::textChunks(text->text)) winner_->send(ControlMessage::Input{std::move(chunk)});
            sendActionAndLeave();
        } else {
            pendingApps_.clear();
            winner_->send(ControlMessage::ListApps{});
        }
        return;
    }
    auto apps = std::get_if<ControlMessage::Apps>(&message);
    auto openApp = std::get_if<OneShotAction::OpenApp>(&action_);
    // Pages that arrive after the action was sent or the app was found missing are ignored, so
    // they cannot launch anything.
    if (!apps || !openApp || sentAction_ || failureAfterLeaving_) return;
    // Page 0 starts a new list, so a list sent again does not add its entries twice. Pages 0, 1
    // and 2 are gathered, and the search runs once over all three when the last is flagged.
    if (apps->page.page == 0) pendingApps_.clear();
    pendingApps_.insert(pendingApps_.end(), apps->page.apps.begin(), apps->page.apps.end());
    if (!apps->page.isLast) return;
    if (auto found = findApp(openApp->name, pendingApps_)) {
        launchedApp_ = AppInfo{found->bundleID, found->name, std::nullopt};
        winner_->send(ControlMessage::LaunchApp{found->bundleID});
        sendActionAndLeave();
    } else {
        // The failure is only noted here and reported when the connection ends or the deadline
        // fires, so Leaving can still go out. sentAction_ stays false.
        failureAfterLeaving_ = MacCommandError{MacCommandError::Kind::appNotFound, openApp->name};
        leave();
    }
    pendingApps_.clear();
}

void OneShotRun::sendActionAndLeave() {
    sentAction_ = true;
    leave();
}

void OneShotRun::leave() {
    std::weak_ptr<OneShotRun> weak = weak_from_this();
    // Runs on the connection's queue before its final event is posted to ours, so the flag is set
    // by the time that event arrives.
    winner_->sendAndClose(ControlMessage::Leaving{}, [weak, queue = queue_](bool handedOver) {
        if (!handedOver) return;
        queue->post([weak] {
            // Leaving is also handed over when no app matched; checking sentAction_ keeps that
            // from counting as a written action.
            if (auto self = weak.lock(); self && self->sentAction_) self->actionWritten_ = true;
        });
    });
}

// Uses the same precedence as the winner's final event. An action already written counts as
// success even if the connection has not ended yet.
void OneShotRun::deadlineReached() {
    if (finished()) return;
    if (failureAfterLeaving_) {
        finish(*failureAfterLeaving_);
    } else if (actionWritten_) {
        finish(result());
    } else {
        finish(MacCommandError{MacCommandError::Kind::timedOut, std::nullopt});
    }
}

OneShotResult OneShotRun::result() const {
    return OneShotResult{peerName_.value_or(mac_.name), wakeAddresses_, launchedApp_};
}

void OneShotRun::finish(MacCommandRunner::Outcome outcome) {
    if (!completion_) return;
    // Taking the completion first makes finished() true before anything is closed, so a nested or
    // later call to finish returns at once and the caller hears one outcome.
    auto completion = std::exchange(completion_, nullptr);
    dropBrowser();
    for (auto& attempt : attempts_) attempt->close();
    attempts_.clear();
    if (std::holds_alternative<MacCommandError>(outcome) && winner_) winner_->close();
    winner_.reset(); // a winner that succeeded is already closing after `leaving`
    completionQueue_->post([completion = std::move(completion), outcome = std::move(outcome)] { completion(outcome); });
}

} // namespace ombrel
