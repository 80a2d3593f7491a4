/*
 * Lets ten threads call TrustStore::authorize() at once with proofs of one pairing secret, and
 * checks that a single phone is accepted. Each round begins a pairing, builds ten hellos with
 * their own device and key, releases the threads together and confirms the winner. All twenty
 * rounds use the same store, so it ends up with twenty devices.
 */
#include "Velvane/trust/TrustStore.hpp"

#include "support/SimulatedClock.hpp"

#include "Ombrel/control/Pairing.hpp"
#include "Ombrel/crypto/StaticIdentity.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>

using namespace velvane;

namespace {

ombrel::Bytes keyBytes(const ombrel::StaticIdentity& identity) {
    return ombrel::Bytes(identity.publicKey().begin(), identity.publicKey().end());
}

// Handshakes run on their connections' own queues, so proofs of one secret can arrive at once.
TEST(TrustStoreRace, TenPhonesRacingOneSecretPairExactlyOne) {
    ombrel::SimulatedClock clock;
    auto main = clock.makeQueue("main");
    const auto mac = ombrel::StaticIdentity::generate();
    auto store = TrustStore::make(keyBytes(mac), ombrel::UserDefaults::inMemory(), main, clock);

    for (int round = 0; round < 20; ++round) {
        const auto secret = store->beginPairing();
        constexpr int phones = 10;
        std::vector<ombrel::HandshakeHello> hellos(phones);
        for (int i = 0; i < phones; ++i) {
            const auto identity = ombrel::StaticIdentity::generate();
            hellos[i].device = ombrel::DeviceInfo{"phone-" + std::to_string(round) + "-" + std::to_string(i), "p",
                                                  ombrel::DeviceInfo::Platform::iOS, 5};
            hellos[i].staticKey = keyBytes(identity);
            hellos[i].ephemeralKey = ombrel::Bytes(32, 1);
            hellos[i].pairingProof = ombrel::Pairing::proof(secret, hellos[i].staticKey, store->macKey());
        }
        std::atomic<int> accepted{0};
        std::atomic<int> winner{-1};
        // Holds each thread until all ten have arrived, so that the authorize() calls overlap and
        // do not simply follow the order of creation.
        std::barrier start(phones);
        std::vector<std::thread> threads;
        for (int i = 0; i < phones; ++i) {
            threads.emplace_back([&, i] {
                start.arrive_and_wait();
                const auto decision = store->authorize(hellos[i]);
                if (std::holds_alternative<ombrel::HandshakeDecision::Accept>(decision)) {
                    ++accepted;
                    // Stays -1 if no phone is accepted, so it may serve as an index only after the
                    // assertion that exactly one was.
                    winner = i;
                } else {
                    EXPECT_EQ(std::get<ombrel::HandshakeDecision::Reject>(decision).reason, TrustStore::expiredText);
                }
            });
        }
        for (auto& t : threads) t.join();
        ASSERT_EQ(accepted.load(), 1) << "round " << round;
        const auto& won = hellos[winner.load()];
        EXPECT_EQ(store->confirm(ombrel::PeerInfo{won.device, won.staticKey}), TrustStore::Admission::paired);
        // Runs what this round left on the simulated queues before the next pairing begins.
        clock.runUntilIdle();
    }
    EXPECT_EQ(store->devices().size(), 20u);
}

} // namespace
