/*
 * Runs presences and connect requests through a real PostgreSQL server and skips when no service
 * entry is configured or the server does not answer. SetUp has the store make its schema over an
 * administrator's connection, then creates two fresh roles; users on the same role share records,
 * and users on different roles must not see each other's. Calls pass from RendezvousSignaling to a
 * PostgresRecordDatabase, and await turns each callback into a blocking wait. The administrator's
 * connection also changes the tables behind the store's back, to play pruned history and a deleted
 * zone.
 */
#include "Ombrel/remote/RendezvousSignaling.hpp"
#include "Ombrel/rendezvous/PostgresConnection.hpp"
#include "Ombrel/rendezvous/PostgresRecordDatabase.hpp"
#include "Ombrel/runtime/BootTimeClock.hpp"
#include "Ombrel/runtime/ThreadPool.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <future>

using namespace ombrel;
using namespace std::chrono_literals;

namespace {

// Waits for one answer of an asynchronous call (the store answers within seconds or not at all).
template <class T>
std::optional<T> await(std::function<void(std::function<void(T)>)> call) {
    // Shared with the callback, because an answer may come after the 20 s are over and this frame
    // is gone; it then fulfils a promise nobody reads. The callback may run once only, since a
    // second set_value throws.
    auto promise = std::make_shared<std::promise<T>>();
    auto future = promise->get_future();
    call([promise](T value) { promise->set_value(std::move(value)); });
    if (future.wait_for(20s) != std::future_status::ready) return std::nullopt;
    return future.get();
}

// The process number separates runs on a shared server, and the mask keeps it within the four
// digits that %04X pads to. The text has 36 characters plus the terminator, hence 37: process 4660
// (0x1234) with n = 1 gives "00001234-0000-4000-8000-000000000001".
std::string uuid(int n) {
    char text[37];
    std::snprintf(text, sizeof text, "0000%04X-0000-4000-8000-%012X", getpid() & 0xFFFF, n);
    return text;
}

// One user of the store: a role of its own, its record database and the signalling above it.
struct StoreUser {
    // Kept beside the signalling because tests also call the database directly, to set push
    // handlers and to ask for the account status.
    std::shared_ptr<PostgresRecordDatabase> database;
    std::shared_ptr<RendezvousSignaling> signaling;
    QueuePtr queue;
};

class RendezvousStore : public ::testing::Test {
protected:
    void SetUp() override {
        auto entry = RendezvousServiceEntry::find();
        if (!entry) GTEST_SKIP() << "no rendezvous service entry (PGSERVICEFILE) configured";
        entry_ = *entry;
        // Without a role the connection is the administrator's own; it creates and drops the test
        // roles.
        admin_ = std::make_unique<PostgresConnection>(entry_, std::nullopt);
        if (admin_->accountStatus() != RecordAccountStatus::available) {
            GTEST_SKIP() << "the rendezvous PostgreSQL server does not answer";
        }
        // The program makes its schema on first use; the administrator's connection comes first.
        auto db = makeDatabase(std::nullopt);
        // Checks only that an answer came, not what it says. The call is made for its effect: the
        // schema must exist before the ordinary roles use the store.
        ASSERT_TRUE(await<RecordDatabase::Outcome<RecordAccountStatus>>(
            [&](auto done) { db.database->accountStatus(done); }));
        for (const char* who : {"a", "b"}) {
            const std::string role = "quorin_test_" + std::string(who) + "_" + std::to_string(getpid());
            // Noted before the role is created, so that TearDown cleans up even if a later step of
            // SetUp fails.
            roles_.push_back(role);
            // PostgreSQL refuses to drop a role that still owns objects or holds privileges, so
            // those go first. The result is ignored because the command fails when no earlier run
            // left such a role behind.
            admin_->command("DROP OWNED BY " + admin_->quoteIdentifier(role));
            admin_->command("DROP ROLE IF EXISTS " + admin_->quoteIdentifier(role));
            // command() returns an error or nothing, so nullopt means success. Without LOGIN the
            // role could not open a connection.
            ASSERT_EQ(admin_->command("CREATE ROLE " + admin_->quoteIdentifier(role) + " LOGIN"), std::nullopt);
        }
    }
    void TearDown() override {
        // The test body's own copies are gone by now, so this lets go of the fixture's stores
        // before their roles are removed. If SetUp skipped, roles_ is empty and the loop never
        // touches admin_, which may be null.
        users_.clear();
        for (const auto& role : roles_) {
            // A zone belongs to the role only through the text in its owner column. DROP OWNED
            // removes database objects and privileges, not such rows, so they are deleted by hand.
            admin_->exec("DELETE FROM quorin_rendezvous.zones WHERE owner = $1", {role});
            admin_->command("DROP OWNED BY " + admin_->quoteIdentifier(role));
            admin_->command("DROP ROLE IF EXISTS " + admin_->quoteIdentifier(role));
        }
    }

    // Every call builds a separate store, even for a role already in use, so two calls with one
    // role act as two devices of the same user. No role means the administrator.
    StoreUser makeDatabase(std::optional<std::string> role, Duration historyKept = std::chrono::hours(24)) {
        StoreUser user;
        user.queue = pool_.makeQueue("Test.Rendezvous");
        PostgresRecordDatabase::Settings settings{entry_, role, historyKept};
        // The store's blocking work and its replies get different queues, so a slow statement does
        // not hold up callbacks that are already waiting.
        user.database = PostgresRecordDatabase::make(settings, pool_.context(), pool_.makeQueue("Test.Store"), user.queue);
        user.signaling = RendezvousSignaling::make(user.database, user.queue, clock_);
        // This copy keeps the store alive until TearDown, also when the test has let go of its
        // own.
        users_.push_back(user);
        return user;
    }
    StoreUser user(int index) { return makeDatabase(roles_.at(index)); }

    // Unwraps two layers: an empty outer optional means no answer within await's 20 s, an empty
    // inner one means success. A timeout is recorded as a failure here and also returned as an
    // error, so a comparison with nullopt cannot pass by mistake.
    static std::optional<RemoteSignalingError> done(const std::optional<std::optional<RemoteSignalingError>>& r) {
        EXPECT_TRUE(r) << "no answer";
        return r ? *r : RemoteSignalingError::other("no answer");
    }
    std::optional<RemoteSignalingError> publish(StoreUser& u, MacPresence p) {
        return done(await<std::optional<RemoteSignalingError>>([&](auto d) { u.signaling->publish(p, d); }));
    }
    std::optional<RemoteSignalingError> post(StoreUser& u, ConnectRequest r) {
        return done(await<std::optional<RemoteSignalingError>>([&](auto d) { u.signaling->post(r, d); }));
    }
    // A presence that does not exist is an empty optional inside a successful outcome;
    // RemoteSignalingError is the other alternative, for calls that failed or were refused.
    RemoteSignaling::Outcome<std::optional<MacPresence>> presence(StoreUser& u, const std::string& id) {
        return *await<RemoteSignaling::Outcome<std::optional<MacPresence>>>(
            [&](auto d) { u.signaling->fetchPresence(id, d); });
    }
    RemoteSignaling::Outcome<std::vector<ConnectRequest>> list(StoreUser& u, const std::string& id) {
        return *await<RemoteSignaling::Outcome<std::vector<ConnectRequest>>>(
            [&](auto d) { u.signaling->requests(id, d); });
    }
    ConnectRequest request(int n, const std::string& macID) {
        auto r = ConnectRequest::make(macID, {SocketAddress::ipv4(192, 0, 2, 7, 4500)}, clock_.wallNow());
        // Replaces the id from make() with one the test can predict. Machines and requests take
        // different numbers, such as machine 1 and request 2, so their ids do not collide.
        r.id = uuid(n);
        return r;
    }

    ThreadPool pool_{2, ThreadPool::Scheduling::spread}; // the store blocks, as the host runs it
    BootTimeClock clock_;
    RendezvousServiceEntry entry_;
    std::unique_ptr<PostgresConnection> admin_;
    std::vector<std::string> roles_;
    // Declared after the pool and the clock that the stores are given, so it is destroyed before
    // them.
    std::vector<StoreUser> users_;
};

} // namespace

TEST_F(RendezvousStore, RecordsRoundTripWithTheServersTimes) {
    auto a = user(0);
    const std::string mac = uuid(1);
    EXPECT_EQ(std::get<std::optional<MacPresence>>(presence(a, mac)), std::nullopt);

    const auto before = std::chrono::system_clock::now();
    // The writer's date is set 900 s back on purpose: stored as given, it would miss the 60 s
    // limit below by far, so only a time set by the server can pass. One IPv4 and one IPv6 address
    // check that both forms and their order survive.
    MacPresence p{mac, {SocketAddress::ipv4(198, 51, 100, 4, 5000), *SocketAddress::parse("[2001:db8::7]:5001")}, 5,
                  before - 900s};
    ASSERT_EQ(publish(a, p), std::nullopt);
    auto back = std::get<std::optional<MacPresence>>(presence(a, mac));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->candidates, p.candidates);
    EXPECT_EQ(back->protocolVersion, 5);
    // The server's now(), not the writer's date.
    ASSERT_TRUE(back->updatedAt);
    EXPECT_LT(std::chrono::abs(*back->updatedAt - before), 60s);

    auto r = request(2, mac);
    // The largest 64-bit value, 18446744073709551615, fits neither PostgreSQL's signed bigint nor
    // a double exactly, so it comes back whole only if no step narrows it.
    r.connectionID = ~std::uint64_t{0};
    ASSERT_EQ(post(a, r), std::nullopt);
    auto listed = std::get<std::vector<ConnectRequest>>(list(a, mac));
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].connectionID, ~std::uint64_t{0});
    EXPECT_EQ(listed[0].token, r.token);
    ASSERT_TRUE(listed[0].createdAt);
    EXPECT_LT(std::chrono::abs(*listed[0].createdAt - before), 60s);

    // Deleted: the tombstone takes it out of the next incremental listing; a second deletion of
    // the same request is no error.
    EXPECT_EQ(done(await<std::optional<RemoteSignalingError>>([&](auto d) { a.signaling->deleteRequests({r.id}, d); })),
              std::nullopt);
    EXPECT_TRUE(std::get<std::vector<ConnectRequest>>(list(a, mac)).empty());
    EXPECT_EQ(done(await<std::optional<RemoteSignalingError>>([&](auto d) { a.signaling->deleteRequests({r.id}, d); })),
              std::nullopt);
}

TEST_F(RendezvousStore, AConnectRequestWakesTheSubscriberThroughNotify) {
    auto host = user(0);
    auto phone = user(0); // the same user's phone: the same role, another connection
    auto stranger = user(1);
    const std::string mac = uuid(3);
    auto pushes = std::make_shared<std::promise<RecordPush>>();
    auto once = std::make_shared<std::once_flag>();
    // Set before subscribing, so that no push can arrive without a handler. The store outlives the
    // test body through users_, which is why the handler shares ownership of what it touches, and
    // call_once keeps a repeated push from fulfilling the promise twice.
    host.database->setPushHandler([pushes, once](RecordPush p) {
        if (RendezvousSignaling::isConnectRequestNotification(p)) {
            std::call_once(*once, [&] { pushes->set_value(p); });
        }
    });
    // Atomic because the handler counts on a pool thread while the test reads the value here.
    auto strangerPushes = std::make_shared<std::atomic<int>>(0);
    stranger.database->setPushHandler([strangerPushes](RecordPush) { ++*strangerPushes; });
    ASSERT_EQ(done(await<std::optional<RemoteSignalingError>>([&](auto d) { host.signaling->subscribe(mac, d); })),
              std::nullopt);
    // The stranger subscribes to the same machine id as the host, so the role is all that tells
    // the two subscriptions apart.
    ASSERT_EQ(done(await<std::optional<RemoteSignalingError>>([&](auto d) { stranger.signaling->subscribe(mac, d); })),
              std::nullopt);

    const auto posted = std::chrono::steady_clock::now();
    ASSERT_EQ(post(phone, request(4, mac)), std::nullopt);
    // Taking the future after posting loses nothing: a push that came first has left its value in
    // the promise.
    auto future = pushes->get_future();
    // The poll would come after 30 s; the push is meant to come at once.
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
    EXPECT_LT(std::chrono::steady_clock::now() - posted, 10s);
    EXPECT_EQ(future.get().payload, RendezvousSignaling::subscriptionID);
    // Another user's subscription hears nothing of it.
    EXPECT_EQ(strangerPushes->load(), 0);
}

TEST_F(RendezvousStore, AnotherRoleCanNeitherReadNorChangeTheRecords) {
    auto a = user(0);
    auto b = user(1);
    const std::string mac = uuid(5);
    MacPresence p{mac, {SocketAddress::ipv4(198, 51, 100, 4, 5000)}, 5, std::chrono::system_clock::now()};
    ASSERT_EQ(publish(a, p), std::nullopt);
    auto r = request(6, mac);
    ASSERT_EQ(post(a, r), std::nullopt);

    // For another role the records look absent rather than forbidden; std::get would throw if the
    // store answered with an error.
    EXPECT_EQ(std::get<std::optional<MacPresence>>(presence(b, mac)), std::nullopt);
    EXPECT_TRUE(std::get<std::vector<ConnectRequest>>(list(b, mac)).empty());
    // B's deletion finds nothing of its own (no error: "already gone"); A's request stays.
    EXPECT_EQ(done(await<std::optional<RemoteSignalingError>>([&](auto d) { b.signaling->deleteRequests({r.id}, d); })),
              std::nullopt);
    // B's presence under the same name is B's own record.
    MacPresence forged{mac, {SocketAddress::ipv4(203, 0, 113, 66, 6666)}, 5, std::chrono::system_clock::now()};
    ASSERT_EQ(publish(b, forged), std::nullopt);
    EXPECT_EQ(std::get<std::optional<MacPresence>>(presence(a, mac))->candidates, p.candidates);
    EXPECT_EQ(std::get<std::vector<ConnectRequest>>(list(a, mac)).size(), 1u);

    // Raw SQL as B: A's rows are invisible, and updates or inserts in A's name are refused.
    PostgresConnection raw(entry_, roles_[1]);
    auto seen = raw.exec("SELECT count(*) FROM quorin_rendezvous.records WHERE owner = $1", {roles_[0]});
    ASSERT_TRUE(std::holds_alternative<PostgresConnection::Rows>(seen));
    EXPECT_EQ(std::get<PostgresConnection::Rows>(seen).values[0][0], std::optional<std::string>("0"));
    // Hidden rows simply do not match, so the update succeeds with 0 rows affected. The insert
    // below names a foreign owner outright and must end in an error instead.
    auto changed = raw.exec("UPDATE quorin_rendezvous.records SET fields = '{}' WHERE owner = $1", {roles_[0]});
    ASSERT_TRUE(std::holds_alternative<PostgresConnection::Rows>(changed));
    EXPECT_EQ(std::get<PostgresConnection::Rows>(changed).affected, 0u);
    auto inserted = raw.exec("INSERT INTO quorin_rendezvous.zones (owner, zone) VALUES ($1, 'Other')", {roles_[0]});
    EXPECT_TRUE(std::holds_alternative<RecordDatabaseError>(inserted));
    EXPECT_EQ(std::get<std::optional<MacPresence>>(presence(a, mac))->candidates, p.candidates);
}

TEST_F(RendezvousStore, NamesThatCouldBreakTheSqlAreRefused) {
    auto a = user(0);
    ASSERT_EQ(publish(a, MacPresence{uuid(7), {}, 5, std::chrono::system_clock::now()}), std::nullopt);
    // The names cover quotes, separators, path parts, spaces, a letter outside ASCII, format
    // characters and a length of 65. The one with a zero byte is given its length of 3, because a
    // plain literal would end at that byte and leave the ordinary name "a".
    const std::vector<std::string> hostile = {
        "x'; DROP TABLE quorin_rendezvous.records; --", "a\"b", "../../etc", "name with spaces", "", "ä",
        std::string(65, 'a'), "a;b", std::string("a\0b", 3), "%s%n"};
    for (const auto& name : hostile) {
        // Each name is tried as a presence to fetch, as a request's id and as a presence to
        // publish, since each takes its own way into the store.
        auto fetched = presence(a, name);
        ASSERT_TRUE(std::holds_alternative<RemoteSignalingError>(fetched)) << name;
        EXPECT_TRUE(std::get<RemoteSignalingError>(fetched).is<RemoteSignalingError::Other>()) << name;
        auto r = request(8, uuid(7));
        // The machine id stays valid, so a refusal can only come from the request's id.
        r.id = name;
        EXPECT_NE(post(a, r), std::nullopt) << name;
        EXPECT_NE(publish(a, MacPresence{name, {}, 5, std::chrono::system_clock::now()}), std::nullopt) << name;
    }
    // Everything is still there.
    EXPECT_TRUE(std::get<std::optional<MacPresence>>(presence(a, uuid(7))));
}

TEST_F(RendezvousStore, ExpiredHistoryAndDeletedZone) {
    auto a = user(0);
    const std::string mac = uuid(9);
    ASSERT_EQ(post(a, request(10, mac)), std::nullopt);
    // This listing leaves a's signalling with a change token; request 11, posted next, lies beyond
    // it.
    ASSERT_EQ(std::get<std::vector<ConnectRequest>>(list(a, mac)).size(), 1u);
    ASSERT_EQ(post(a, request(11, mac)), std::nullopt);
    // The store pruned its history past our token: one full refetch answers.
    admin_->exec("UPDATE quorin_rendezvous.zones SET kept_from = nextval('quorin_rendezvous.change_seq') "
                 "WHERE owner = $1",
                 {roles_[0]});
    // An incremental answer would bring only request 11; 2 shows that request 10 was fetched again
    // with it.
    EXPECT_EQ(std::get<std::vector<ConnectRequest>>(list(a, mac)).size(), 2u);

    // The user deleted the zone: nothing listed, and the next save makes it again.
    admin_->exec("DELETE FROM quorin_rendezvous.zones WHERE owner = $1", {roles_[0]});
    EXPECT_TRUE(std::get<std::vector<ConnectRequest>>(list(a, mac)).empty());
    ASSERT_EQ(post(a, request(12, mac)), std::nullopt);
    // Only request 12 may be listed: 10 and 11 went with the zone and must not come back from
    // anything the signalling remembers.
    EXPECT_EQ(std::get<std::vector<ConnectRequest>>(list(a, mac)).size(), 1u);
}

TEST_F(RendezvousStore, AccountStatusOfRefusedAndUnreachableServers) {
    // Builds a store of its own for each case, so no earlier connection can influence the status.
    // The entry is taken by value because one case passes a changed copy.
    auto status = [&](RendezvousServiceEntry entry, std::optional<std::string> role) {
        ThreadPool pool(1);
        auto queue = pool.makeQueue("Test.Reply");
        auto db = PostgresRecordDatabase::make({entry, role, std::chrono::hours(1)}, pool.context(),
                                               pool.makeQueue("Test.Store"), queue);
        auto signaling = RendezvousSignaling::make(db, queue, clock_);
        auto r = await<std::optional<RemoteSignalingError>>([&](auto d) { signaling->checkAccount(d); });
        // Unlike done(), this records no failure itself, but "no answer" differs from each status
        // expected below.
        return r ? *r : RemoteSignalingError::other("no answer");
    };
    EXPECT_EQ(status(entry_, roles_[0]), std::nullopt);
    // This role was never created: the server answers but refuses the login, which counts as
    // having no account.
    EXPECT_EQ(status(entry_, "quorin_test_nobody_" + std::to_string(getpid())), RemoteSignalingError::noAccount());
    auto gone = entry_;
    // PostgreSQL's client library reads a host that begins with a slash as the folder of a Unix
    // socket. With no such folder nothing can be reached, and that must be reported as temporary,
    // not as a missing account.
    gone.settings["host"] = "/nonexistent-socket-folder";
    EXPECT_EQ(status(gone, roles_[0]), RemoteSignalingError::temporarilyUnavailable());
}
