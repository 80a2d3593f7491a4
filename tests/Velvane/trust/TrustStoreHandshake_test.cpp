/*
 * A TrustStore is connected to a full phone and Mac handshake run by the harness. Its authorizer
 * judges the phone's hello, and confirm() is called only once the Mac side has reported ready. The
 * store starts with an older record for the same phone id, so the tests can tell a finished
 * pairing, which replaces it, from a failed one, which must leave it alone.
 */
#include "Velvane/trust/TrustStore.hpp"

#include "support/ControlConnectionHarness.hpp"

#include <gtest/gtest.h>

using namespace velvane;
using ombrel::ControlConnectionHarness;

namespace {

// The store behind a real control connection, the way the server wires it: the listener's
// authorise callback, and confirm() when the Mac side reports ready.
struct PairingOverAConnection : ::testing::Test {
    ControlConnectionHarness h;
    ombrel::UserDefaultsPtr defaults = ombrel::UserDefaults::inMemory();
    // It has the connecting phone's id but another key, and reads h, so h must be declared
    // earlier.
    TrustedDevice old{h.phoneDevice.id, "old record", ombrel::Bytes(32, 0x42), 1.0};
    std::shared_ptr<TrustStore> store;
    int abandoned = 0;

    void SetUp() override {
        const std::string stored = ombrel::encodeJson(std::vector<TrustedDevice>{old});
        // The record must be in defaults before make(), because the store loads its list from
        // there.
        defaults->setData(TrustStore::defaultsKey, ombrel::Bytes(stored.begin(), stored.end()));
        store = TrustStore::make(h.macPublicKey(), defaults, h.mainQueue, h.clock);
        store->setOnPairingAbandoned([this] { ++abandoned; });
        h.decide = store->authorizer();
    }
    void confirmReadyMac() {
        // After a failed handshake there is no ready event, so confirm() is not called.
        if (auto ready = ControlConnectionHarness::readyOf(h.macEvents)) {
            EXPECT_EQ(store->confirm(ready->peer), TrustStore::Admission::paired);
        }
    }
};

TEST_F(PairingOverAConnection, APhoneWithTheSecretIsStoredWhenReady) {
    h.connectBoth(store->beginPairing());
    confirmReadyMac();
    ASSERT_TRUE(ControlConnectionHarness::readyOf(h.phoneEvents));
    const auto devices = store->devices();
    ASSERT_EQ(devices.size(), 1u) << "the old record of the same phone is replaced";
    EXPECT_EQ(devices[0].publicKey, h.phonePublicKey());
    EXPECT_EQ(devices[0].name, "Pocket");
}

TEST_F(PairingOverAConnection, AHandshakeThatFailsAfterTheSecretWasAcceptedStoresNothing) {
    // The phone's key confirmation (its second frame) arrives damaged.
    int sends = 0;
    h.makeMac();
    h.makePhone(std::nullopt, store->beginPairing());
    // Installed after makePhone, which creates the transport, and before anything is sent. It
    // flips one bit in the last byte of the second frame and passes the others unchanged.
    h.phoneTransport->interceptor = [&](const ombrel::Bytes& frame) -> std::optional<ombrel::Bytes> {
        ombrel::Bytes out = frame;
        if (++sends == 2) out.back() ^= 0x01;
        return out;
    };
    h.startMac();
    h.startPhone();
    h.run();
    // One authorised hello shows the secret had been accepted, so the failure came afterwards.
    ASSERT_EQ(h.authorizedHellos.size(), 1u);
    EXPECT_FALSE(ControlConnectionHarness::readyOf(h.macEvents));
    ASSERT_TRUE(ControlConnectionHarness::finalOf(h.macEvents));

    // Nobody tells the store that the connection failed. It learns this only when the confirmation
    // window runs out.
    h.clock.advance(TrustStore::confirmationWindow);
    EXPECT_EQ(abandoned, 1);
    EXPECT_EQ(store->devices(), std::vector<TrustedDevice>{old}) << "nothing stored and no one evicted";
    EXPECT_FALSE(store->isPairingOpen()) << "the used secret stays used; the owner shows a fresh one";
}

} // namespace
