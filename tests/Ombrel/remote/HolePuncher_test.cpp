/*
 * Plays the remote end of a hole puncher by hand on a simulated clock. Packets the puncher sends
 * land in one list and its events in another, each stamped with the simulated time; tests read
 * sequence numbers from the sent probes and feed matching probes or acknowledgements back through
 * receive(). A puncher has to be made and then started before packets are fed in, and time moves
 * only through runFor(). One case tests the replay window alone, and the last connects two
 * punchers over a simulated delay.
 */
#include "Ombrel/remote/DispatchStreamScheduler.hpp"
#include "Ombrel/remote/HolePuncher.hpp"
#include "Ombrel/remote/ProbeReplayWindow.hpp"
#include "support/SimulatedClock.hpp"

#include <gtest/gtest.h>

namespace ombrel {
namespace {

using namespace std::chrono_literals;
constexpr Duration ms = std::chrono::milliseconds(1);
constexpr std::uint64_t connectionID = 0x0102030405060708;

// Takes an int so that loop counters can be passed directly; last must fit in a byte, as the cast
// would wrap it.
SocketAddress addr(int last, std::uint16_t port = 4500) {
    return SocketAddress::ipv4(198, 51, 100, static_cast<std::uint8_t>(last), port);
}

// Holds one puncher at a time along with the records of what it did. Different addr() values stand
// for different remote addresses.
class HolePuncherTest : public ::testing::Test {
protected:
    struct Sent {
        TimePoint at;
        RemotePacket packet;
        SocketAddress to;
    };

    // Declaration order matters: the clock makes the queue and the queue feeds the scheduler. The
    // puncher comes last and so is released first, while the lists its callbacks write to still
    // exist.
    SimulatedClock clock;
    QueuePtr queue = clock.makeQueue("Ombrel.RemoteEndpoint");
    std::shared_ptr<DispatchStreamScheduler> scheduler = std::make_shared<DispatchStreamScheduler>(queue);
    const Bytes token = Bytes(16, 0x5A);
    std::vector<Sent> sent;
    std::vector<std::pair<TimePoint, HolePuncher::Event>> events;
    std::shared_ptr<HolePuncher> puncher;

    TimePoint now() const { return scheduler->now(); }

    // Replaces the puncher but leaves `sent` and `events` as they are. A test that makes a second
    // one has to clear them, or remember an index into `sent`, before counting.
    void make(RemoteRole role, std::vector<SocketAddress> candidates, Duration duration = 10'000 * ms) {
        puncher = HolePuncher::create(connectionID, token, role, candidates, duration, scheduler,
                                      [this](const RemotePacket& packet, const SocketAddress& to) {
                                          sent.push_back({now(), packet, to});
                                      });
    }
    void start() {
        puncher->start([this](const HolePuncher::Event& event) { events.emplace_back(now(), event); });
    }
    void runFor(Duration d) { clock.advance(d); }

    // The role the simulated remote end plays, taken from the current puncher, so make() has to
    // run before probe() is called.
    RemoteRole peerRole() const {
        return puncher->role() == RemoteRole::initiator ? RemoteRole::responder : RemoteRole::initiator;
    }
    // The proof is computed over the same role, flag and number that the packet carries, so
    // changing one field means computing it again.
    RemotePacket probe(std::uint32_t seq, bool nominate = false) const {
        return RemotePacket{RemotePacket::Probe{
            connectionID, peerRole(), nominate, seq,
            RemotePacket::probeProof(token, RemotePacket::probeType, connectionID, peerRole(), nominate, seq)}};
    }
    // The role is fixed to responder, so these acknowledgements suit a puncher made as initiator.
    RemotePacket ack(std::uint32_t seq, bool nominate = false) const {
        return RemotePacket{RemotePacket::ProbeAck{
            connectionID, RemoteRole::responder, nominate, seq,
            RemotePacket::probeProof(token, RemotePacket::probeAckType, connectionID, RemoteRole::responder, nominate,
                                     seq)}};
    }

    // Copies the packets of one kind in sending order. Without `to` every destination matches;
    // `from` is an index into `sent`, so a size remembered earlier limits the search to what was
    // sent after it.
    template <class Kind>
    std::vector<Sent> sentOf(std::optional<SocketAddress> to = std::nullopt, std::size_t from = 0) const {
        std::vector<Sent> out;
        for (std::size_t i = from; i < sent.size(); ++i) {
            if (std::holds_alternative<Kind>(sent[i].packet.kind) && (!to || sent[i].to == *to)) out.push_back(sent[i]);
        }
        return out;
    }
    // Counts only probes with the flag set; an acknowledgement that carries the flag is not a
    // nomination sent by this puncher.
    std::vector<Sent> nominations(std::size_t from = 0) const {
        std::vector<Sent> out;
        for (const auto& s : sentOf<RemotePacket::Probe>(std::nullopt, from)) {
            if (std::get<RemotePacket::Probe>(s.packet.kind).nominate) out.push_back(s);
        }
        return out;
    }
    // The packet must be a Probe or a ProbeAck; for another kind, such as a Keepalive, std::get
    // throws.
    static std::uint32_t seqOf(const Sent& s) {
        if (auto* p = std::get_if<RemotePacket::Probe>(&s.packet.kind)) return p->seq;
        return std::get<RemotePacket::ProbeAck>(s.packet.kind).seq;
    }
    // Addresses of the PathFound events in order; Failed events are passed over.
    std::vector<SocketAddress> paths() const {
        std::vector<SocketAddress> out;
        for (const auto& [at, event] : events) {
            if (auto* p = std::get_if<HolePuncher::PathFound>(&event)) out.push_back(p->address);
        }
        return out;
    }
    // The initiator's probe to `to` that was sent last, answered by the responder's acknowledgement.
    void answerLastProbe(const SocketAddress& to, bool nominate = false) {
        auto probes = sentOf<RemotePacket::Probe>(to);
        ASSERT_FALSE(probes.empty());
        // The newest probe to this address may be of the other sort, so the search runs backwards
        // to the last one with the wanted flag. A fatal failure here leaves only this helper; the
        // calling test runs on.
        for (auto it = probes.rbegin(); it != probes.rend(); ++it) {
            if (std::get<RemotePacket::Probe>(it->packet.kind).nominate == nominate) {
                puncher->receive(ack(seqOf(*it), nominate), to);
                return;
            }
        }
        FAIL() << "no such probe";
    }
};

TEST_F(HolePuncherTest, CandidatesKeepTheFirstSixteenUsableDistinctAddresses) {
    std::vector<SocketAddress> list;
    list.push_back(*SocketAddress::parse("0.0.0.0:4500"));
    list.push_back(*SocketAddress::parse("224.0.0.251:5353"));
    list.push_back(*SocketAddress::parse("255.255.255.255:4500"));
    list.push_back(*SocketAddress::parse("[ff02::1]:4500"));
    list.push_back(*SocketAddress::parse("[::]:4500"));
    list.push_back(addr(1, 0));
    // The six entries above (unspecified, multicast and broadcast addresses, and port 0) take up
    // no place, so addr(1) to addr(16) fill the sixteen and the last four are dropped.
    for (int i = 1; i <= 20; ++i) list.push_back(addr(i));
    make(RemoteRole::initiator, list);
    ASSERT_EQ(puncher->candidates().size(), 16u);
    EXPECT_EQ(puncher->candidates().front(), addr(1));
    EXPECT_EQ(puncher->candidates().back(), addr(16));
    // addr(1) is a duplicate and addr(30) finds the list full.
    puncher->addCandidates({addr(1), addr(30)});
    EXPECT_EQ(puncher->candidates().size(), 16u);

    make(RemoteRole::responder, {addr(1)});
    start();
    // A nominating probe gives a responder its path at once. From then on new candidates are
    // turned away, and the nominating address itself does not join the list.
    puncher->receive(probe(0, true), addr(2));
    ASSERT_TRUE(puncher->path());
    puncher->addCandidates({addr(3)});
    EXPECT_EQ(puncher->candidates(), std::vector<SocketAddress>{addr(1)});
    // Unusable addresses were never probed either.
    for (const auto& s : sent) EXPECT_NE(s.to.port(), 0);
}

TEST_F(HolePuncherTest, ResponderWithoutNominationFailsOnceAtTheFirstTickPastTheDeadline) {
    make(RemoteRole::responder, {addr(1), addr(2)}, 1'000 * ms);
    start();
    EXPECT_EQ(sent.size(), 2u); // the first tick probes every candidate at once
    runFor(999ms);
    EXPECT_TRUE(events.empty());
    runFor(1ms);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], (std::pair<TimePoint, HolePuncher::Event>{TimePoint(1'000 * ms), HolePuncher::Failed{}}));
    // Failure is final: ten more seconds and even a valid nomination bring neither a packet nor an
    // event.
    auto count = sent.size();
    runFor(10s);
    puncher->receive(probe(0, true), addr(1));
    EXPECT_EQ(events.size(), 1u);
    EXPECT_EQ(sent.size(), count);
    EXPECT_FALSE(puncher->isRunning());
}

TEST_F(HolePuncherTest, InitiatorNominatesTheFirstAnswerAndMovesOnInAnswerOrderAfterASecond) {
    make(RemoteRole::initiator, {addr(1), addr(2), addr(3)});
    start();
    // The answers arrive in the order 2, 3, 1, and that order, not the order of the candidate
    // list, decides where the nomination moves.
    answerLastProbe(addr(2));
    auto first = nominations();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].to, addr(2));
    answerLastProbe(addr(3));
    answerLastProbe(addr(1));
    // Unconfirmed for 1 s: the next answered address after addr(2), then wrapping around.
    runFor(1000ms);
    EXPECT_EQ(nominations().back().to, addr(3));
    runFor(1000ms);
    EXPECT_EQ(nominations().back().to, addr(1));
    runFor(1000ms);
    EXPECT_EQ(nominations().back().to, addr(2));
    // The nominations themselves were never acknowledged, so no path was reported.
    EXPECT_TRUE(events.empty());

    // With one answered address the same one is nominated again, under a fresh number.
    sent.clear();
    events.clear();
    make(RemoteRole::initiator, {addr(1), addr(2)});
    start();
    answerLastProbe(addr(1));
    runFor(1000ms);
    auto again = nominations();
    // The instant answer gives a resend interval of 300 ms, so there may be several resends within
    // the second; only the first and last matter here.
    ASSERT_GE(again.size(), 2u);
    EXPECT_EQ(again.back().to, addr(1));
    EXPECT_NE(seqOf(again.back()), seqOf(again.front()));
}

// The expected values are three round trips held between 300 and 1000 ms: 50 ms gives 150, raised
// to 300; 200 ms gives 600; 400 ms gives 1200, cut to 1000. With no measurement the interval is
// 1000 ms.
TEST_F(HolePuncherTest, NominationResendIntervalFollowsTheRoundTrip) {
    struct Case {
        std::optional<Duration> roundTrip;
        Duration interval;
    };
    for (auto c : {Case{std::nullopt, 1000 * ms}, Case{50 * ms, 300 * ms}, Case{100 * ms, 300 * ms},
                   Case{200 * ms, 600 * ms}, Case{400 * ms, 1000 * ms}}) {
        EXPECT_EQ(HolePuncher::resendInterval(c.roundTrip), c.interval);
    }
    // Measured: a first answer 200 ms after its probe; the nomination goes again 600 ms later.
    make(RemoteRole::initiator, {addr(1)});
    start();
    runFor(200ms);
    // Number 0 is the first probe, sent at time 0, so the round trip is 200 ms even though later
    // probes may have gone out meanwhile.
    puncher->receive(ack(0), addr(1));
    EXPECT_EQ(puncher->roundTrip(), 200 * ms);
    // Brings the clock to 1000 ms: nominations go out at 200 and 800 ms, and the next would not be
    // due until later.
    runFor(800ms);
    auto sentNominations = nominations();
    ASSERT_EQ(sentNominations.size(), 2u);
    EXPECT_EQ(sentNominations[1].at - sentNominations[0].at, 600 * ms);
}

TEST_F(HolePuncherTest, ConfirmationAdoptsOnlyANominationOfTheNominatedAddress) {
    make(RemoteRole::initiator, {addr(1), addr(2)});
    start();
    answerLastProbe(addr(1));
    answerLastProbe(addr(2));
    auto nomination = nominations().back();
    ASSERT_EQ(nomination.to, addr(1));
    // From the wrong address, or for a probe that was no nomination: no path.
    puncher->receive(ack(seqOf(nomination), true), addr(2));
    // Here the address is right and the flag is set, but the number belongs to the first plain
    // probe.
    puncher->receive(ack(seqOf(sentOf<RemotePacket::Probe>(addr(1)).front()), true), addr(1));
    EXPECT_TRUE(events.empty());
    // An earlier nomination of the same address that was merely slow confirms it as well as the last.
    runFor(1000ms);
    ASSERT_EQ(nominations().back().to, addr(2));
    runFor(1000ms);
    runFor(500ms); // the nomination of addr(1) went out again after 300 ms (round trips were instant)
    // The nomination moved to addr(2) at 1000 ms and back to addr(1) at 2000 ms. Dropping what was
    // sent before then leaves the ones at 2000 and 2300 ms; the next would be due at 2600, after
    // the clock's 2500.
    auto toFirst = nominations();
    std::erase_if(toFirst, [](const Sent& s) { return s.to != addr(1) || s.at < TimePoint(2000 * ms); });
    ASSERT_EQ(toFirst.size(), 2u);
    // Answers the older of the two, which still counts although a newer one is out.
    puncher->receive(ack(seqOf(toFirst[0]), true), addr(1));
    EXPECT_EQ(paths(), std::vector<SocketAddress>{addr(1)});
}

TEST_F(HolePuncherTest, ResponderNominationRules) {
    make(RemoteRole::responder, {addr(1)});
    start();
    // From an address that is neither candidate nor peer-reflexive: acknowledged and adopted.
    puncher->receive(probe(10, true), addr(9));
    EXPECT_EQ(paths(), std::vector<SocketAddress>{addr(9)});
    auto acks = sentOf<RemotePacket::ProbeAck>(addr(9));
    ASSERT_EQ(acks.size(), 1u);
    EXPECT_TRUE(std::get<RemotePacket::ProbeAck>(acks[0].packet.kind).nominate);
    // Older or equal numbers are ignored.
    puncher->receive(probe(9, true), addr(9));
    puncher->receive(probe(10, true), addr(9));
    EXPECT_EQ(sentOf<RemotePacket::ProbeAck>(addr(9)).size(), 1u);
    // A newer one from the path: acknowledged, no new event.
    puncher->receive(probe(11, true), addr(9));
    EXPECT_EQ(sentOf<RemotePacket::ProbeAck>(addr(9)).size(), 2u);
    EXPECT_EQ(events.size(), 1u);
    // From elsewhere while the path was heard within 2 s: ignored, and its number not used up.
    runFor(1999ms);
    puncher->receive(probe(12, true), addr(8));
    EXPECT_TRUE(sentOf<RemotePacket::ProbeAck>(addr(8)).empty());
    runFor(1ms);
    // The same number 12 works now; had the refused attempt used it up, it would count as a
    // replay.
    puncher->receive(probe(12, true), addr(8));
    EXPECT_EQ(paths(), (std::vector<SocketAddress>{addr(9), addr(8)}));
}

TEST_F(HolePuncherTest, ProbeAnswersAreLimitedPerAddressAndToFourLearntAddresses) {
    make(RemoteRole::responder, {addr(1)});
    start();
    for (int i = 0; i < 4; ++i) puncher->receive(probe(static_cast<std::uint32_t>(i)), addr(20 + i));
    EXPECT_EQ(puncher->peerReflexive().size(), 4u);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(sentOf<RemotePacket::ProbeAck>(addr(20 + i)).size(), 1u);
        EXPECT_EQ(sentOf<RemotePacket::Probe>(addr(20 + i)).size(), 1u); // a probe back to a new address
    }
    // The four places are taken by addr(20) to addr(23), so a fifth unknown address gets no
    // answer.
    puncher->receive(probe(5), addr(30));
    EXPECT_TRUE(sentOf<RemotePacket::ProbeAck>(addr(30)).empty());

    // Two plain probes 30 ms apart get one acknowledgement; a nominating one is never held back.
    make(RemoteRole::initiator, {addr(1)});
    start();
    puncher->receive(probe(100), addr(1));
    runFor(30ms);
    puncher->receive(probe(101), addr(1));
    // `sent` still holds the responder's packets, but none of them acknowledged addr(1), so the
    // counts start from zero.
    EXPECT_EQ(sentOf<RemotePacket::ProbeAck>(addr(1)).size(), 1u);
    puncher->receive(probe(102, true), addr(1));
    EXPECT_EQ(sentOf<RemotePacket::ProbeAck>(addr(1)).size(), 2u);
}

TEST_F(HolePuncherTest, ReplayedProbesAreHandledOnce) {
    make(RemoteRole::initiator, {addr(1)});
    start();
    puncher->receive(probe(5000), addr(1));
    // The wait keeps the limit on answers per address from hiding the result: only the repeated
    // number can explain the silence.
    runFor(100ms);
    puncher->receive(probe(5000), addr(1));
    EXPECT_EQ(sentOf<RemotePacket::ProbeAck>(addr(1)).size(), 1u);
    runFor(100ms);
    // With 5000 as the highest number, 904 is 4096 behind and too old, while 905 is 4095 behind
    // and still fits. The refused probe does not hold back the answer to the next one.
    puncher->receive(probe(5000 - 4096), addr(1));
    EXPECT_EQ(sentOf<RemotePacket::ProbeAck>(addr(1)).size(), 1u);
    puncher->receive(probe(5000 - 4095), addr(1));
    EXPECT_EQ(sentOf<RemotePacket::ProbeAck>(addr(1)).size(), 2u);
}

TEST(ProbeReplayWindow, WindowAcrossWrapAndJumps) {
    ProbeReplayWindow window;
    EXPECT_TRUE(window.accept(0xFFFFFFF0u));
    // From 0xFFFFFFF0 to 5 is 21 steps forward modulo 2^32, so the smaller value is the newer one.
    EXPECT_TRUE(window.accept(5)); // ahead, across the wrap
    EXPECT_FALSE(window.accept(5));
    EXPECT_FALSE(window.accept(0xFFFFFFF0u));
    // 20 behind the newest number and not seen before, so late arrival is no reason to refuse it.
    EXPECT_TRUE(window.accept(0xFFFFFFF1u));
    // The negative int converts modulo 2^32, giving the number 4096 steps behind 5.
    EXPECT_FALSE(window.accept(5 - 4096));
    EXPECT_TRUE(window.accept(5 - 4095));
    // A jump past the whole window forgets everything older.
    EXPECT_TRUE(window.accept(100'000));
    EXPECT_TRUE(window.accept(100'000 - 4095));
    // Never seen before, but 99,994 behind the newest number and so far outside the window.
    EXPECT_FALSE(window.accept(6));
}

TEST_F(HolePuncherTest, AcknowledgementsAreTakenOnlyForRecentProbes) {
    std::vector<SocketAddress> list;
    for (int i = 1; i <= 16; ++i) list.push_back(addr(i));
    // The long duration keeps the puncher from failing during the 60 s of probing below.
    make(RemoteRole::initiator, list, 600'000 * ms);
    start();
    runFor(60s); // 16 probes a tick: well past 4097 numbers
    std::uint32_t next = seqOf(sent.back()) + 1;
    // Makes sure that next - 4097 is a number that was really sent, at least 104, so that it is
    // refused for its age and not because it is unknown.
    ASSERT_GT(next, 4200u);
    puncher->receive(ack(next - 4097), addr(1));
    EXPECT_TRUE(nominations().empty());
    puncher->receive(ack(next - 1), addr(1));
    EXPECT_EQ(nominations().size(), 1u);
    // An unknown source is ignored even with a valid number.
    make(RemoteRole::initiator, {addr(1)});
    start();
    puncher->receive(ack(0), addr(2));
    EXPECT_TRUE(nominations(sent.size()).empty());
}

TEST_F(HolePuncherTest, KeepalivesAndRenomination) {
    make(RemoteRole::initiator, {addr(1)});
    start();
    answerLastProbe(addr(1));
    // The first answer made addr(1) the nominated address; this one acknowledges that nomination
    // and so settles the path.
    answerLastProbe(addr(1), true);
    ASSERT_EQ(paths(), std::vector<SocketAddress>{addr(1)});
    auto mark = sent.size();
    runFor(45s);
    auto keepalives = sentOf<RemotePacket::Keepalive>(addr(1), mark);
    ASSERT_EQ(keepalives.size(), 3u);
    EXPECT_EQ(keepalives[1].at - keepalives[0].at, HolePuncher::keepaliveInterval);
    // The three keepalives are all that was sent, so probing stopped once the path was found.
    EXPECT_EQ(sent.size() - mark, 3u);

    // Re-nomination: nominations over the path until it is confirmed, then keepalives again.
    mark = sent.size();
    puncher->renominate();
    auto renominations = nominations(mark);
    ASSERT_EQ(renominations.size(), 1u);
    puncher->renominate(); // a window is open: nothing more
    EXPECT_EQ(nominations(mark).size(), 1u);
    puncher->receive(ack(seqOf(renominations[0]), true), addr(1));
    // Counting starts again after the confirmation, so a resend of the settled nomination would
    // show up here.
    mark = sent.size();
    runFor(15s);
    EXPECT_TRUE(nominations(mark).empty());
    EXPECT_EQ(sentOf<RemotePacket::Keepalive>(addr(1), mark).size(), 1u);
    // Confirming the same address again is not a new path, so no second event follows.
    EXPECT_EQ(events.size(), 1u);

    // A responder, or a puncher without a path, does nothing on request.
    make(RemoteRole::responder, {addr(1)});
    start();
    mark = sent.size();
    puncher->renominate();
    EXPECT_EQ(sent.size(), mark);
    make(RemoteRole::initiator, {addr(1)});
    start();
    mark = sent.size();
    puncher->renominate();
    EXPECT_EQ(sent.size(), mark);
}

TEST_F(HolePuncherTest, AcknowledgementRecordsStayBoundedUnderMovingNominations) {
    make(RemoteRole::responder, {addr(1)});
    start();
    // Each nomination comes from a new address with a higher number, after 2 s of silence on the
    // old path, so each one moves the path. The 120 s this takes also shows that the 10 s limit no
    // longer applies once a path exists.
    for (int i = 0; i < 60; ++i) {
        puncher->receive(probe(static_cast<std::uint32_t>(i + 1), true), SocketAddress::ipv4(203, 0, 113, static_cast<std::uint8_t>(i), 7000));
        runFor(2s);
    }
    EXPECT_EQ(paths().size(), 60u);
    EXPECT_LE(puncher->ackRecordCount(), HolePuncher::maxAckRecords);
}

TEST_F(HolePuncherTest, TwoPunchersAgreeOnOnePath) {
    // The initiator sees the responder at addr(2); the responder sees the initiator at addr(1).
    std::shared_ptr<HolePuncher> initiator;
    std::shared_ptr<HolePuncher> responder;
    std::vector<HolePuncher::Event> initiatorEvents;
    std::vector<HolePuncher::Event> responderEvents;
    initiator = HolePuncher::create(connectionID, token, RemoteRole::initiator, {addr(2), addr(3)}, 10'000 * ms,
                                    scheduler, [&](const RemotePacket& packet, const SocketAddress& to) {
                                        // Packets to addr(3) vanish, so one candidate pair works.
                                        // The delivery copies the packet, whose reference ends
                                        // with this call, but reaches the responder by reference
                                        // because it is created only afterwards.
                                        if (to != addr(2)) return;
                                        queue->postAfter(5ms, [&, packet] { responder->receive(packet, addr(1)); });
                                    });
    responder = HolePuncher::create(connectionID, token, RemoteRole::responder, {addr(1)}, 10'000 * ms, scheduler,
                                    [&](const RemotePacket& packet, const SocketAddress& to) {
                                        if (to != addr(1)) return;
                                        queue->postAfter(5ms, [&, packet] { initiator->receive(packet, addr(2)); });
                                    });
    initiator->start([&](const HolePuncher::Event& e) { initiatorEvents.push_back(e); });
    responder->start([&](const HolePuncher::Event& e) { responderEvents.push_back(e); });
    runFor(1s);
    EXPECT_EQ(initiatorEvents, std::vector<HolePuncher::Event>{HolePuncher::PathFound{addr(2)}});
    EXPECT_EQ(responderEvents, std::vector<HolePuncher::Event>{HolePuncher::PathFound{addr(1)}});
    // Runs past the 10 s duration and through keepalives: neither end reports a failure or a
    // second path.
    runFor(20s);
    EXPECT_EQ(initiatorEvents.size(), 1u);
    EXPECT_EQ(responderEvents.size(), 1u);
}

} // namespace
} // namespace ombrel
