/*
 * These tests take TrustStore through pairing step by step, without a connection. beginPairing()
 * gives a secret, authorize() accepts a hello that proves it and uses the secret up, and confirm()
 * then stores the phone. Between the last two steps the pairing is only pending, and it can lapse
 * or be abandoned. Changes are saved to in-memory defaults at once, while callbacks wait on a
 * simulated main queue, so the tests must run the clock before they look at changes or abandoned.
 */
#include "Velvane/trust/TrustStore.hpp"

#include "support/SimulatedClock.hpp"

#include "Ombrel/control/Pairing.hpp"
#include "Ombrel/crypto/StaticIdentity.hpp"

#include <gtest/gtest.h>

using namespace velvane;
using ombrel::Bytes;
using ombrel::HandshakeDecision;
using ombrel::HandshakeHello;

namespace {

Bytes keyBytes(const ombrel::StaticIdentity& identity) {
    return Bytes(identity.publicKey().begin(), identity.publicKey().end());
}

// Each new Phone generates its own key pair, so two phones with the same id are still different to
// the store. Copying a Phone keeps its key.
struct Phone {
    ombrel::StaticIdentity identity = ombrel::StaticIdentity::generate();
    std::string id;
    std::string name;

    Bytes key() const { return keyBytes(identity); }
    // Without a proof this is the hello of a phone that expects to be known already; with one it
    // asks to be paired.
    HandshakeHello hello(std::optional<Bytes> proof = std::nullopt) const {
        HandshakeHello h;
        h.device = ombrel::DeviceInfo{id, name, ombrel::DeviceInfo::Platform::iOS, 5};
        h.staticKey = key();
        h.ephemeralKey = Bytes(32, 7);
        h.pairingProof = std::move(proof);
        return h;
    }
    // The proof covers the secret and both public keys, so it fits only this phone with this Mac.
    HandshakeHello provingHello(const ombrel::SecretBytes& secret, const Bytes& macKey) const {
        return hello(ombrel::Pairing::proof(secret, key(), macKey));
    }
    ombrel::PeerInfo peer() const { return ombrel::PeerInfo{hello().device, key()}; }
};

// Reduces a decision to one string, so a failed check prints the rejection text. "accept" stands
// for anything that is not a rejection.
std::string rejection(const HandshakeDecision& decision) {
    if (const auto* r = std::get_if<HandshakeDecision::Reject>(&decision)) return r->reason;
    return "accept";
}

class TrustStoreTest : public ::testing::Test {
protected:
    ombrel::SimulatedClock clock;
    ombrel::QueuePtr main = clock.makeQueue("main");
    ombrel::UserDefaultsPtr defaults = ombrel::UserDefaults::inMemory();
    ombrel::StaticIdentity mac = ombrel::StaticIdentity::generate();
    // makeStore() reads clock, main, defaults and mac, so those must be declared above. The
    // callbacks only capture this here; changes and abandoned are constructed before any test runs
    // the queue.
    std::shared_ptr<TrustStore> store = makeStore();
    std::vector<std::optional<TrustedDevice>> changes;
    int abandoned = 0;

    std::shared_ptr<TrustStore> makeStore() {
        auto s = TrustStore::make(keyBytes(mac), defaults, main, clock);
        s->setOnChange([this](const std::optional<TrustedDevice>& d) { changes.push_back(d); });
        s->setOnPairingAbandoned([this] { ++abandoned; });
        return s;
    }
    // Pairs `phone` all the way: proof accepted, then its connection reaches ready.
    void pair(const Phone& phone) {
        const auto secret = store->beginPairing();
        ASSERT_EQ(rejection(store->authorize(phone.provingHello(secret, store->macKey()))), "accept");
        ASSERT_EQ(store->confirm(phone.peer()), TrustStore::Admission::paired);
        // Delivers the change callback now, so a test that clears changes after pair() doesn't
        // receive it later.
        clock.runUntilIdle();
    }
    Bytes storedValue() const { return defaults->data(TrustStore::defaultsKey).value_or(Bytes{}); }
};

const std::string notPaired(TrustStore::notPairedText);
const std::string expired(TrustStore::expiredText);

TEST_F(TrustStoreTest, PairsOnlyOnceTheConnectionIsReadyAndPersists) {
    Phone phone{.id = "A", .name = "Ann's phone"};
    const auto secret = store->beginPairing();

    EXPECT_EQ(rejection(store->authorize(phone.provingHello(secret, store->macKey()))), "accept");
    // Even with the queue drained, acceptance alone stores nothing. It does close the pairing, so
    // a second phone can't use the same secret.
    clock.runUntilIdle();
    EXPECT_TRUE(store->devices().empty()) << "stored before its connection was ready";
    EXPECT_FALSE(store->isPairingOpen()) << "the secret must be used up";

    EXPECT_EQ(store->confirm(phone.peer()), TrustStore::Admission::paired);
    EXPECT_TRUE(changes.empty()) << "announced synchronously";
    clock.runUntilIdle();
    ASSERT_EQ(changes.size(), 1u);
    ASSERT_TRUE(changes[0].has_value());
    EXPECT_EQ(changes[0]->id, "A");
    EXPECT_EQ(changes[0]->name, "Ann's phone");
    EXPECT_EQ(changes[0]->publicKey, phone.key());
    EXPECT_DOUBLE_EQ(changes[0]->pairedAt, TrustedDevice::referenceSeconds(clock.wallNow()));

    // The same phone later: admitted by its key alone, whatever it now calls itself.
    Phone renamed = phone;
    renamed.id = "other";
    renamed.name = "Someone else";
    EXPECT_EQ(rejection(store->authorize(renamed.hello())), "accept");
    // A phone already in the list is reported as trusted, not paired, so the caller can tell a
    // return from a new pairing.
    EXPECT_EQ(store->confirm(renamed.peer()), TrustStore::Admission::trusted);

    // A second phone with the used secret, and the list read back by a new store.
    Phone late{.id = "B", .name = "Bob"};
    EXPECT_EQ(rejection(store->authorize(late.provingHello(secret, store->macKey()))), expired);
    // A new store over the same defaults sees only what was saved, which makes this the check on
    // persistence.
    auto reloaded = TrustStore::make(keyBytes(mac), defaults, main, clock);
    EXPECT_EQ(reloaded->devices(), store->devices());
    EXPECT_EQ(store->devices().size(), 1u);
}

TEST_F(TrustStoreTest, RefusesWithTheRightText) {
    Phone phone{.id = "A", .name = "A"};
    const Bytes& macKey = store->macKey();
    // No pairing on offer.
    EXPECT_EQ(rejection(store->authorize(phone.hello())), notPaired);
    // The text depends on whether a proof was sent. A hello without one is told it is not paired;
    // one with an unusable proof is told the code has expired, even if no pairing was ever opened.
    EXPECT_EQ(rejection(store->authorize(phone.hello(Bytes(32, 1)))), expired);

    // A wrong proof leaves the secret on offer; a right one within the lifetime pairs.
    auto secret = store->beginPairing();
    EXPECT_EQ(rejection(store->authorize(phone.hello(Bytes(32, 1)))), expired);
    auto otherSecret = ombrel::Pairing::makeSecret();
    EXPECT_EQ(rejection(store->authorize(phone.provingHello(otherSecret, macKey))), expired);
    // One second before the lifetime ends the secret still works. This also shows that the two
    // failed attempts above did not use it up.
    clock.advance(TrustStore::pairingLifetime - std::chrono::seconds(1));
    EXPECT_EQ(rejection(store->authorize(phone.provingHello(secret, macKey))), "accept");

    // At exactly the lifetime the secret is no longer accepted.
    Phone second{.id = "B", .name = "B"};
    secret = store->beginPairing();
    clock.advance(TrustStore::pairingLifetime);
    // The limit itself is outside the lifetime, and isPairingOpen() must agree with authorize()
    // about that.
    EXPECT_FALSE(store->isPairingOpen());
    EXPECT_EQ(rejection(store->authorize(second.provingHello(secret, macKey))), expired);

    // Ended pairings accept nothing.
    secret = store->beginPairing();
    store->endPairing();
    EXPECT_EQ(rejection(store->authorize(second.provingHello(secret, macKey))), expired);
}

TEST_F(TrustStoreTest, AFailedConfirmationStoresNothingAndEvictsNoOne) {
    Phone old{.id = "A", .name = "old key"};
    pair(old);
    const auto before = store->devices();
    // The raw bytes are kept beside the decoded list, to show that what is on record did not
    // change either.
    const auto storedBefore = storedValue();
    changes.clear();

    // The same phone id pairs again with a new key, but its handshake never reaches ready.
    Phone again{.id = "A", .name = "new key"};
    const auto secret = store->beginPairing();
    ASSERT_EQ(rejection(store->authorize(again.provingHello(secret, store->macKey()))), "accept");
    clock.advance(TrustStore::confirmationWindow);
    EXPECT_EQ(abandoned, 1);
    EXPECT_EQ(store->devices(), before);
    EXPECT_EQ(storedValue(), storedBefore);
    EXPECT_TRUE(changes.empty());
    // The lapse removed the pending approval and the new key is not in the list, so a late ready
    // is turned away.
    EXPECT_EQ(store->confirm(again.peer()), TrustStore::Admission::refused);

    // Abandoned at once when the owner knows the key; a fresh secret then pairs.
    const auto fresh = store->beginPairing();
    ASSERT_EQ(rejection(store->authorize(again.provingHello(fresh, store->macKey()))), "accept");
    EXPECT_TRUE(store->abandonPairing(again.key()));
    // The first call removed the pending pairing, so the second finds nothing and returns false.
    EXPECT_FALSE(store->abandonPairing(again.key()));
    clock.runUntilIdle();
    EXPECT_EQ(abandoned, 2);
    clock.advance(TrustStore::confirmationWindow);
    EXPECT_EQ(abandoned, 2) << "the lapse of a pairing already abandoned is not told again";
    // This pairing completes, so the record with id "A" is finally replaced and the list still has
    // one device.
    pair(again);
    EXPECT_EQ(store->devices().size(), 1u);
    EXPECT_EQ(store->devices()[0].publicKey, again.key());
}

TEST_F(TrustStoreTest, PairingAgainReplacesTheRecordAtTheEnd) {
    Phone a{.id = "A", .name = "A"};
    Phone b{.id = "B", .name = "B"};
    pair(a);
    pair(b);
    // Moves the clock on, so the new pairedAt can be told from the one recorded at the first
    // pairing.
    clock.advance(std::chrono::seconds(5));
    Phone a2{.id = "A", .name = "A again"};
    pair(a2);
    const auto devices = store->devices();
    ASSERT_EQ(devices.size(), 2u);
    // The old record is removed and the new one appended, which moves "A" from first place to
    // last.
    EXPECT_EQ(devices[0].id, "B");
    EXPECT_EQ(devices[1].id, "A");
    EXPECT_EQ(devices[1].publicKey, a2.key());
    EXPECT_EQ(devices[1].pairedAt, TrustedDevice::referenceSeconds(clock.wallNow()));
    // Records are replaced by id but phones are admitted by key, so replacing the record is what
    // shuts the old key out.
    EXPECT_EQ(rejection(store->authorize(a.hello())), notPaired) << "the old key must no longer be trusted";
}

TEST_F(TrustStoreTest, RenameAndRemoveSaveAndAnnounceOnlyAsTheyShould) {
    Phone a{.id = "A", .name = "A"};
    Phone b{.id = "B", .name = "B"};
    pair(a);
    pair(b);
    changes.clear();
    // Planted in defaults as a value no save would produce. If it is still there afterwards,
    // nothing was saved; if it is gone, the list was written.
    const Bytes marker{'x'};

    // Renaming to the current name neither saves nor announces.
    defaults->setData(TrustStore::defaultsKey, marker);
    store->rename(a.key(), "A");
    clock.runUntilIdle();
    EXPECT_EQ(storedValue(), marker);
    EXPECT_TRUE(changes.empty());

    // A new name is cleaned, saved and announced without a device.
    store->rename(a.key(), "Ann\x01\n's");
    clock.runUntilIdle();
    // Both control characters are removed: "Ann\x01\n's" becomes "Ann's".
    EXPECT_EQ(store->devices()[0].name, "Ann's");
    EXPECT_NE(storedValue(), marker);
    ASSERT_EQ(changes.size(), 1u);
    // A device is passed only for a new pairing. An empty value tells the listener that the list
    // changed in some other way.
    EXPECT_FALSE(changes[0].has_value());

    // Forgetting an unknown id still saves and announces.
    defaults->setData(TrustStore::defaultsKey, marker);
    store->remove("nobody");
    clock.runUntilIdle();
    EXPECT_EQ(store->devices().size(), 2u);
    EXPECT_NE(storedValue(), marker);
    // The count runs on from the rename: one change for that and one for the removal.
    EXPECT_EQ(changes.size(), 2u);

    store->remove("A");
    // The list is updated at once; only the announcement waits for the queue.
    EXPECT_EQ(store->devices().size(), 1u);
    EXPECT_EQ(store->device(a.key()), std::nullopt);
    // A phone forgotten while its connection was getting ready is refused at ready.
    EXPECT_EQ(store->confirm(a.peer()), TrustStore::Admission::refused);
}

TEST_F(TrustStoreTest, PersistedFormAndUnreadableValues) {
    Phone a{.id = "A", .name = "A"};
    pair(a);
    // The stored form is a JSON array of objects with the key in base64. Lists already saved
    // depend on these field names.
    const Bytes stored = storedValue();
    const auto json = ombrel::parseJson(std::string(stored.begin(), stored.end()));
    ASSERT_TRUE(json.is_array());
    ASSERT_EQ(json.size(), 1u);
    EXPECT_EQ(json[0]["id"], "A");
    EXPECT_EQ(json[0]["publicKey"], ombrel::base64::encode(a.key()));
    EXPECT_TRUE(json[0]["pairedAt"].is_number());

    // Each value fails as a whole: a record without pairedAt, an object where an array is
    // expected, and text that is not JSON. The store then starts empty and doesn't throw.
    const std::vector<std::string> unreadable = {
        R"([{"id":"A","name":"A","publicKey":"AAAA"}])", // no pairedAt
        R"({"id":"A"})",
        "not json",
    };
    for (const auto& text : unreadable) {
        const Bytes value(text.begin(), text.end());
        defaults->setData(TrustStore::defaultsKey, value);
        auto reloaded = TrustStore::make(keyBytes(mac), defaults, main, clock);
        EXPECT_TRUE(reloaded->devices().empty()) << text;
        EXPECT_EQ(storedValue(), value) << "loading must leave the stored value alone";
    }
}

TEST_F(TrustStoreTest, NamesFromPhonesAreCleanedBeforeTheyAreStored) {
    Phone phone{.id = "A", .name = "\x1b[31m" + std::string(150, 'n')};
    pair(phone);
    // The escape character goes and does not count toward the limit of 100. "[31m" takes four
    // places, which leaves 96 for the n's.
    EXPECT_EQ(store->devices()[0].name, "[31m" + std::string(96, 'n'));
}

TEST_F(TrustStoreTest, AnnouncementsStopWithTheStore) {
    Phone phone{.id = "A", .name = "A"};
    const auto secret = store->beginPairing();
    // The authorizer is kept past the store's life, as a listener might keep it.
    auto authorize = store->authorizer();
    ASSERT_EQ(rejection(authorize(phone.provingHello(secret, store->macKey()))), "accept");
    store->confirm(phone.peer());
    // The change from confirm() is still queued here. The queued call must not keep the store
    // alive or reach the callback after it is gone.
    store.reset();
    clock.runAll();
    EXPECT_TRUE(changes.empty());
    EXPECT_EQ(abandoned, 0);
    // The phone had been confirmed, but with the store gone the authorizer has no list to consult
    // and refuses everyone as not paired.
    EXPECT_EQ(rejection(authorize(phone.hello())), notPaired);
}

} // namespace
