/*
 * Drives whole one-shot runs, from choosing an address to the final outcome, with no network and
 * no real time. Scene supplies the runner's environment: a simulated clock for its queues, a
 * connect function that builds an in-memory host for each attempt, and optionally a browser that
 * the test feeds by hand. A test sets the hosts' behaviour and starts a run, then advances the
 * clock, and only then reads the outcome, the attempted addresses and the messages the hosts
 * received. Connections on both sides are real ControlConnection objects, so handshakes and
 * message order are exercised too.
 */
#include "Ombrel/phone/MacCommandRunner.hpp"
#include "Ombrel/phone/OneShotRun.hpp"

#include "support/InMemoryControlTransport.hpp"
#include "support/SimulatedClock.hpp"

#include <gtest/gtest.h>

#include <map>

namespace ombrel {
namespace {

using namespace std::chrono_literals;
} // namespace

// GoogleTest finds PrintTo through the namespace of the argument's type. It therefore has to stand
// in ombrel itself, which is why the unnamed namespace is closed before it and opened again after
// it.
void PrintTo(const MacCommandError& e, std::ostream* os) { *os << e.description(); }

namespace {
using Kind = MacCommandError::Kind;

// A browser whose results the test hands over.
struct FakeBrowser : ServiceBrowser {
    QueuePtr queue;
    ResultsHandler onResults;
    bool cancelled = false;
    // Only remembers where and how to report. The service type and the failure handler are
    // dropped, so this browser never fails and finds nothing until announce() is called.
    void start(std::string, QueuePtr q, ResultsHandler results, FailureHandler) override {
        queue = std::move(q);
        onResults = std::move(results);
    }
    void cancel() override { cancelled = true; }
    void announce(std::vector<BrowseResult> results) {
        // Posts to the runner's queue instead of calling directly, so results arrive as a separate
        // event once the clock moves. Before start() the handler is empty and the null queue isn't
        // touched.
        if (!cancelled && onResults) queue->post([h = onResults, results] { h(results); });
    }
};

// Hosts reached over in-memory transports, one per attempt, each behaving as its address says.
struct Scene {
    // An unreachable host reports a failure after 1 ms, while a blackhole neither becomes ready
    // nor fails. A refusing host rejects the handshake. A silent one completes it but never sends
    // SessionReady, and holdingWrites sends SessionReady and then blocks whatever the phone
    // writes.
    enum class Host { accepting, refusing, unreachable, blackhole, holdingWrites, silent };

    // Declared first because callerQueue is made from it during construction, and members are
    // initialised in declaration order.
    SimulatedClock clock;
    QueuePtr callerQueue = clock.makeQueue("caller");
    StaticIdentity hostIdentity = StaticIdentity::generate();
    DeviceInfo hostDevice{"HOST-ID", "Studio", DeviceInfo::Platform::macOS, 5};
    // Behaviour by address. An address that isn't listed counts as unreachable.
    std::map<std::string, Host> hosts;
    // Sent in this order, all at once, when a host receives ListApps.
    std::vector<AppsPage> pages;
    std::vector<std::string> attempted;
    std::vector<ControlMessage> received; // by any host, in order
    // Keeps the host connections alive; their own event handlers hold only weak references.
    std::vector<std::shared_ptr<ControlConnection>> hostEnds;
    std::vector<std::shared_ptr<InMemoryControlTransport>> phoneTransports;
    std::shared_ptr<FakeBrowser> browser;
    std::optional<MacCommandRunner::Outcome> outcome;
    std::optional<TimePoint> finishedAt;

    MacCommandRunner runner{StaticIdentity::generate(), DeviceInfo{"PHONE", "Pocket", DeviceInfo::Platform::iOS, 5}};

    // The id and public key are the host's own, so browse results and the handshake match. The
    // name is deliberately different from the host's "Studio", which shows whether a result took
    // its name from the host or from the saved entry.
    SavedMac mac(std::vector<std::string> addresses) {
        SavedMac m;
        m.id = hostDevice.id;
        m.name = "Saved Name";
        m.publicKey = Bytes(hostIdentity.publicKey().begin(), hostIdentity.publicKey().end());
        m.hosts = std::move(addresses);
        m.port = 47470;
        return m;
    }

    // Stands in for opening a network connection. It records the attempt, builds a linked pair of
    // transports, and returns the phone's end for the runner to start. For hosts that answer, it
    // also starts a host connection on the other end, which logs messages and replies according to
    // the behaviour.
    std::shared_ptr<ControlConnection> connect(const NetworkEndpoint& endpoint, ControlRole role,
                                               const StaticIdentity& identity, const DeviceInfo& device) {
        attempted.push_back(endpoint.host);
        const Host behaviour = hosts.count(endpoint.host) ? hosts[endpoint.host] : Host::unreachable;
        auto [phoneEnd, hostEnd] = InMemoryControlTransport::makePair(endpoint.host, "192.0.2.200");
        phoneTransports.push_back(phoneEnd);
        auto phone = ControlConnection::make(phoneEnd, std::move(role), identity, device, clock);
        if (behaviour == Host::unreachable || behaviour == Host::blackhole) {
            // Must be set before the connection is started, otherwise the transport would report
            // ready and the handshake would begin.
            phoneEnd->readyOnStart = false;
            if (behaviour == Host::unreachable) {
                // The delay lets connect() return first, so the runner sees the failure as a later
                // event on its queue, as with a real refusal.
                callerQueue->postAfter(1ms, [phoneEnd] { phoneEnd->reportFailure("Connection refused"); });
            }
            return phone;
        }
        auto host = ControlConnection::make(
            hostEnd,
            ControlRole::server([behaviour](const HandshakeHello&) {
                return behaviour == Host::refusing ? HandshakeDecision::reject("This phone isn't paired.")
                                                   : HandshakeDecision::accept();
            }),
            hostIdentity, hostDevice, clock);
        // The connection stores this handler, so a strong pointer here would make it own itself
        // and never be freed.
        std::weak_ptr<ControlConnection> weak = host;
        host->start(callerQueue, [this, weak, behaviour, phoneEnd](const ControlConnection::Event& event) {
            auto self = weak.lock();
            if (!self) return;
            if (std::holds_alternative<ControlConnection::Ready>(event)) {
                // The handshake is complete at this point, so the phone sees a live connection
                // that simply never becomes a session.
                if (behaviour == Host::silent) return;
                SessionInfo info;
                info.mediaPort = 47470;
                info.sessionID = 9;
                info.wakeAddresses = {"aa:bb:cc:dd:ee:ff"};
                self->send(ControlMessage::SessionReady{info});
                // Comes after SessionReady and holds the phone's end, so the runner gets as far as
                // sending its action but the bytes don't leave.
                if (behaviour == Host::holdingWrites) phoneEnd->holdSends(true);
            } else if (auto m = std::get_if<ControlConnection::Message>(&event)) {
                received.push_back(m->message);
                if (std::holds_alternative<ControlMessage::ListApps>(m->message)) {
                    for (const auto& page : pages) self->send(ControlMessage::Apps{page});
                }
            }
        });
        // Without this the host would be destroyed on return, since nothing else here owns it.
        hostEnds.push_back(host);
        return phone;
    }

    // Starts a run against this scene; nothing completes until the test advances the clock. The
    // callbacks capture the scene, so it must outlive the run. Dropping the returned handle
    // doesn't stop the run, and only the cancelling test needs to keep it.
    std::shared_ptr<OneShotRun> run(OneShotAction action, SavedMac target, bool withBrowser = false) {
        MacCommandRunner::Environment environment;
        environment.queues = &clock;
        environment.connect = [this](auto&&... args) { return connect(args...); };
        if (withBrowser) {
            browser = std::make_shared<FakeBrowser>();
            // The runner and the test share this one browser, so the test can announce results and
            // see whether it was cancelled.
            environment.makeBrowser = [this] { return browser; };
        }
        return runner.run(std::move(action), std::move(target), environment, callerQueue,
                          [this](const MacCommandRunner::Outcome& o) {
                              // Catches a second completion, which would otherwise silently
                              // overwrite the first outcome.
                              EXPECT_FALSE(outcome) << "a run finishes once";
                              outcome = o;
                              finishedAt = clock.now();
                          });
    }

    // Valid only after the run has finished, because finishedAt is read without a check.
    Duration elapsed(TimePoint start) const { return *finishedAt - start; }
    // Returns nothing both for a run still going and for one that succeeded; result() does the
    // same for failures.
    std::optional<MacCommandError> error() const {
        if (!outcome) return std::nullopt;
        if (auto e = std::get_if<MacCommandError>(&*outcome)) return *e;
        return std::nullopt;
    }
    std::optional<OneShotResult> result() const {
        if (!outcome) return std::nullopt;
        if (auto r = std::get_if<OneShotResult>(&*outcome)) return *r;
        return std::nullopt;
    }
    // Picks out the messages of one type and keeps their order of arrival.
    template <class M>
    std::vector<M> receivedOf() const {
        std::vector<M> out;
        for (const auto& m : received) {
            if (auto p = std::get_if<M>(&m)) out.push_back(*p);
        }
        return out;
    }
};

TEST(MacCommandRunner, SendsEachActionAfterSessionReadyThenLeaves) {
    struct Case {
        OneShotAction action;
        std::size_t inputs;
    };
    // Long text is split: 4500 characters arrive as three inputs with 500 in the last, which fits
    // pieces of 2000, 2000 and 500. Empty text sends no input at all and still counts as a
    // success.
    for (const Case& c : {Case{OneShotAction::Command{MacCommand::lockScreen}, 0},
                          Case{OneShotAction::Text{std::string(4500, 'x')}, 3}, Case{OneShotAction::Text{""}, 0}}) {
        Scene scene;
        scene.hosts["192.0.2.1"] = Scene::Host::accepting;
        scene.run(c.action, scene.mac({"192.0.2.1"}));
        scene.clock.runAll(20s);
        ASSERT_TRUE(scene.result());
        // The name comes from the host's device info, not from the saved "Saved Name".
        EXPECT_EQ(scene.result()->macName, "Studio");
        EXPECT_EQ(scene.result()->wakeAddresses, std::vector<std::string>{"aa:bb:cc:dd:ee:ff"});
        const auto prefs = scene.receivedOf<ControlMessage::Preferences>();
        ASSERT_EQ(prefs.size(), 1u);
        EXPECT_EQ(prefs[0].preferences, (SessionPreferences{false, DisconnectAction::nothing, std::nullopt}));
        const auto inputs = scene.receivedOf<ControlMessage::Input>();
        ASSERT_EQ(inputs.size(), c.inputs);
        if (c.inputs == 3) {
            EXPECT_EQ(std::get<InputEvent::Text>(inputs[2].event).text.size(), 500u);
        }
        // Empty text also expects zero inputs, so the action's type has to be checked as well
        // before one command is expected.
        EXPECT_EQ(scene.receivedOf<ControlMessage::Command>().size(), c.inputs == 0 && std::holds_alternative<OneShotAction::Command>(c.action) ? 1u : 0u);
        ASSERT_FALSE(scene.received.empty());
        // Leaving must be last; sent any earlier, the host could end the session before the action
        // reached it.
        EXPECT_TRUE(std::holds_alternative<ControlMessage::Leaving>(scene.received.back()));
    }
}

TEST(MacCommandRunner, OpenAppCollectsEveryPageBeforeLookingUp) {
    Scene scene;
    scene.hosts["192.0.2.1"] = Scene::Host::accepting;
    // The wanted app is on the last page, the only one whose final flag is true, so a lookup after
    // the first page would miss it.
    scene.pages = {AppsPage{{AppInfo{"org.example.Mail", "Mail", Bytes{1, 2}}}, 0, false},
                   AppsPage{{AppInfo{"org.example.Notes", "Notes", std::nullopt}}, 1, false},
                   AppsPage{{AppInfo{"org.example.Terminal", "Terminal", Bytes{3}}}, 2, true}};
    scene.run(OneShotAction::OpenApp{"terminal"}, scene.mac({"192.0.2.1"}));
    scene.clock.runAll(20s);
    ASSERT_TRUE(scene.result());
    // The request "terminal" matches "Terminal" without regard to case, and the icon bytes are
    // left out of the result.
    EXPECT_EQ(scene.result()->launchedApp, (AppInfo{"org.example.Terminal", "Terminal", std::nullopt}));
    ASSERT_EQ(scene.receivedOf<ControlMessage::LaunchApp>().size(), 1u);
    EXPECT_EQ(scene.receivedOf<ControlMessage::LaunchApp>()[0].bundleID, "org.example.Terminal");

    Scene missing;
    missing.hosts["192.0.2.1"] = Scene::Host::accepting;
    missing.pages = {AppsPage{{AppInfo{"org.example.Mail", "Mail", std::nullopt}}, 0, true}};
    missing.run(OneShotAction::OpenApp{"Photos"}, missing.mac({"192.0.2.1"}));
    missing.clock.runAll(20s);
    // The error carries the name as it was asked for. The host gets no LaunchApp, but the run
    // still says it is leaving.
    EXPECT_EQ(missing.error(), (MacCommandError{Kind::appNotFound, "Photos"}));
    EXPECT_TRUE(missing.receivedOf<ControlMessage::LaunchApp>().empty());
    EXPECT_TRUE(std::holds_alternative<ControlMessage::Leaving>(missing.received.back()));
}

TEST(MacCommandRunner, FailuresAndTheirTiming) {
    { // No address and no browsing: at once.
        Scene scene;
        // With browsing off and no stored address there is nothing to wait for, so the run ends in
        // zero simulated time.
        scene.runner.useBonjour = false;
        const auto start = scene.clock.now();
        scene.run(OneShotAction::Command{MacCommand::sleep}, scene.mac({}));
        scene.clock.runAll(20s);
        EXPECT_EQ(scene.error(), (MacCommandError{Kind::unreachable, std::nullopt}));
        EXPECT_EQ(scene.elapsed(start), 0s);
    }
    { // Browsing finds nothing and the only address fails: when the window closes, with its reason.
        Scene scene;
        const auto start = scene.clock.now();
        // The stored address starts after the 600 ms head start and fails 1 ms later. The run
        // still waits until 2 s, because the browse could find the Mac up to then.
        scene.run(OneShotAction::Command{MacCommand::sleep}, scene.mac({"192.0.2.9"}), true);
        scene.clock.runAll(20s);
        EXPECT_EQ(scene.error(), (MacCommandError{Kind::unreachable, "Connection refused"}));
        EXPECT_EQ(scene.elapsed(start), 2s) << "the window decides, not the deadline";
        EXPECT_EQ(scene.attempted, std::vector<std::string>{"192.0.2.9"});
    }
    { // One refusal and one unreachable address: rejected, whichever ended last.
        Scene scene;
        scene.runner.useBonjour = false;
        scene.hosts["192.0.2.1"] = Scene::Host::refusing;
        // The rejection carries the host's own text, and the second address's "Connection refused"
        // must not replace it.
        scene.run(OneShotAction::Command{MacCommand::sleep}, scene.mac({"192.0.2.1", "192.0.2.9"}));
        scene.clock.runAll(20s);
        EXPECT_EQ(scene.error(), (MacCommandError{Kind::rejected, "This phone isn't paired."}));
    }
    { // A host that never sends sessionReady: the deadline.
        Scene scene;
        scene.runner.useBonjour = false;
        scene.hosts["192.0.2.1"] = Scene::Host::silent;
        const auto start = scene.clock.now();
        scene.run(OneShotAction::Command{MacCommand::sleep}, scene.mac({"192.0.2.1"}));
        scene.clock.runAll(20s);
        EXPECT_EQ(scene.error(), (MacCommandError{Kind::timedOut, std::nullopt}));
        // The connection itself is healthy, so no failure arrives and only the 8 s deadline can
        // end the run.
        EXPECT_EQ(scene.elapsed(start), 8s);
    }
}

TEST(MacCommandRunner, SuccessNeedsTheActionWrittenNotJustHandedOver) {
    // The host stops reading once it sent sessionReady: the action is handed to the connection but
    // never written, so neither the deadline nor the close may count it as done.
    Scene scene;
    scene.runner.useBonjour = false;
    scene.hosts["192.0.2.1"] = Scene::Host::holdingWrites;
    scene.run(OneShotAction::Command{MacCommand::lockScreen}, scene.mac({"192.0.2.1"}));
    scene.clock.runAll(20s);
    ASSERT_TRUE(scene.error());
    EXPECT_EQ(scene.error()->kind, Kind::interrupted) << "the connection gave up on its last message first";
    // The host's log confirms that the command never crossed, so reporting success would have been
    // false.
    EXPECT_TRUE(scene.receivedOf<ControlMessage::Command>().empty());
}

TEST(MacCommandRunner, StaggersStoredAddressesBehindTheBrowseAndTakesOneBrowseAttempt) {
    Scene scene;
    scene.hosts["192.0.2.1"] = Scene::Host::blackhole;
    scene.hosts["192.0.2.2"] = Scene::Host::blackhole;
    scene.hosts["192.0.2.50"] = Scene::Host::accepting;
    // Two blackholes keep their attempts open without an answer, so only the browse result can
    // win. The third address is there to show that it is never tried.
    scene.run(OneShotAction::Command{MacCommand::lockScreen}, scene.mac({"192.0.2.1", "192.0.2.2", "192.0.2.3"}), true);
    scene.clock.advance(599ms);
    EXPECT_TRUE(scene.attempted.empty()) << "stored addresses wait for the browse's head start";
    scene.clock.advance(1ms);
    EXPECT_EQ(scene.attempted, std::vector<std::string>{"192.0.2.1"});
    // The clock now stands at 599 + 1 + 400 = 1000 ms: the first stored address started at 600 ms
    // and the second 400 ms after it.
    scene.clock.advance(400ms);
    EXPECT_EQ(scene.attempted.size(), 2u);

    BrowseResult other{"Other", {"192.0.2.60", 47470}, {{"id", "SOMEONE-ELSE"}}};
    // Its id equals the saved Mac's while its name doesn't, so the match must be made by id. The
    // other entry has a foreign id and must not be contacted.
    BrowseResult match{"Studio", {"192.0.2.50", 47470}, {{"id", "HOST-ID"}}};
    scene.browser->announce({other, match});
    // Browsers may report the same service again, and the repeat must not open a second
    // connection.
    scene.browser->announce({match});
    scene.clock.runAll(20s);
    ASSERT_TRUE(scene.result());
    EXPECT_EQ(std::count(scene.attempted.begin(), scene.attempted.end(), "192.0.2.50"), 1);
    EXPECT_EQ(std::count(scene.attempted.begin(), scene.attempted.end(), "192.0.2.60"), 0);
    // The three are the two blackholes and the browsed host.
    EXPECT_EQ(scene.attempted.size(), 3u) << "no stored address starts once a winner exists";
    EXPECT_TRUE(scene.browser->cancelled);
}

TEST(MacCommandRunner, PingIsAnsweredAndCancellingEndsTheRun) {
    Scene scene;
    scene.runner.useBonjour = false;
    // A silent host keeps the run waiting after the handshake, so the ping arrives before any
    // SessionReady and must still be answered.
    scene.hosts["192.0.2.1"] = Scene::Host::silent;
    auto run = scene.run(OneShotAction::Command{MacCommand::lockScreen}, scene.mac({"192.0.2.1"}));
    scene.clock.advance(1s);
    ASSERT_EQ(scene.hostEnds.size(), 1u);
    scene.hostEnds[0]->send(ControlMessage::Ping{7, 42});
    scene.clock.advance(1s);
    EXPECT_EQ(scene.receivedOf<ControlMessage::Pong>(), (std::vector<ControlMessage::Pong>{{7, 42}}));
    // Cancelled about 2 s in, well before the 8 s deadline, so the outcome can't be confused with
    // a timeout.
    run->cancel();
    scene.clock.runAll(20s);
    EXPECT_EQ(scene.error(), (MacCommandError{Kind::cancelled, std::nullopt}));
}

} // namespace
} // namespace ombrel
