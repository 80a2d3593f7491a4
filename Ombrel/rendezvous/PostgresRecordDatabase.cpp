/*
 * Stores zones, records and subscriptions in PostgreSQL and reports what changed since a token.
 * Requests check their names on the caller's thread, run their SQL on the work queue and answer on
 * the reply queue. Before the SQL, prepare() brings up the connection, the schema and, once a
 * subscription was asked for, LISTEN; afterwards deliverNotifications() passes on pushes and
 * watches the socket for more. modify() logs each change in a numbered history under the zone's
 * row lock, and changes() reads that history back by the number in the token. The connection and
 * the flags around it belong to the work queue and have no lock.
 */
#include "Ombrel/rendezvous/PostgresRecordDatabase.hpp"

#include "Ombrel/rendezvous/PostgresSchema.hpp"
#include "Ombrel/rendezvous/RecordFieldCoding.hpp"

#include <unistd.h>

#include <algorithm>
#include <regex>
#include <set>

namespace ombrel {
namespace {

using Code = RecordDatabaseError::Code;
using Rows = PostgresConnection::Rows;

RecordDatabaseError makeError(Code code, std::string text) {
    RecordDatabaseError e;
    e.code = code;
    e.description = std::move(text);
    return e;
}

RecordDatabaseError invalidName() {
    return makeError(Code::invalidArguments, "A record name is not a valid identifier.");
}

// recordFromRow() reads these columns by position, so the order here and the indexes there must
// change together. Times come as whole microseconds: 1.5 seconds after the epoch is 1500000. The
// cast to bigint leaves no fraction in the text.
constexpr const char* recordColumns =
    "name, type, fields::text, (extract(epoch FROM created_at) * 1000000)::bigint, "
    "(extract(epoch FROM modified_at) * 1000000)::bigint";

// Gives none when the column count is off, when name, type or fields is null, or when the fields
// do not decode. A null time is tolerated and leaves the record's default.
std::optional<StoredRecord> recordFromRow(const std::vector<std::optional<std::string>>& row) {
    if (row.size() != 5 || !row[0] || !row[1] || !row[2]) return std::nullopt;
    auto fields = RecordFieldCoding::decode(*row[2]);
    if (!fields) return std::nullopt;
    StoredRecord record;
    record.name = *row[0];
    record.type = *row[1];
    record.fields = std::move(*fields);
    if (row[3]) record.creationTime = RecordFieldCoding::fromMicroseconds(std::stoll(*row[3]));
    if (row[4]) record.modificationTime = RecordFieldCoding::fromMicroseconds(std::stoll(*row[4]));
    return record;
}

// The token's two numbers, "epoch:sequence"; none when it is not of that form.
std::optional<std::pair<long long, long long>> readToken(const RecordChangeToken& token) {
    // At most 18 digits, so that stoll cannot overflow (a long long holds every 18-digit number)
    // and adding one to the sequence later cannot either.
    static const std::regex form("^([0-9]{1,18}):([0-9]{1,18})$");
    std::smatch m;
    if (!std::regex_match(token, m, form)) return std::nullopt;
    return std::pair(std::stoll(m[1]), std::stoll(m[2]));
}

} // namespace

// The object has to be owned by a shared_ptr from the start, because the queued work finds it
// again through weak_from_this().
std::shared_ptr<PostgresRecordDatabase> PostgresRecordDatabase::make(Settings settings, asio::io_context& context,
                                                                     QueuePtr workQueue, QueuePtr replyQueue) {
    return std::shared_ptr<PostgresRecordDatabase>(
        new PostgresRecordDatabase(std::move(settings), context, std::move(workQueue), std::move(replyQueue)));
}

// Nothing connects here; the first request does. connection_ is built from the member settings_,
// the parameter having been moved from, so settings_ must be declared ahead of connection_ in the
// class.
PostgresRecordDatabase::PostgresRecordDatabase(Settings settings, asio::io_context& context, QueuePtr workQueue,
                                               QueuePtr replyQueue)
    : settings_(std::move(settings)),
      context_(context),
      workQueue_(std::move(workQueue)),
      replyQueue_(std::move(replyQueue)),
      connection_(settings_.service, settings_.user) {}

PostgresRecordDatabase::~PostgresRecordDatabase() = default;

// From 1 to 64 ASCII letters, digits or hyphens. "zone-1" passes; "zone_1" and an empty name do
// not. Explicit ranges keep the answer independent of the locale.
bool PostgresRecordDatabase::isValidName(const std::string& name) {
    if (name.empty() || name.size() > 64) return false;
    return std::all_of(name.begin(), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

// The common path of the requests. The work runs only if prepare() succeeds; otherwise its error
// becomes the result. The queue holds the object weakly, so if it is gone when the work comes up,
// done is never called.
template <class T>
void PostgresRecordDatabase::run(std::function<Outcome<T>(PostgresConnection&)> work,
                                 std::function<void(Outcome<T>)> done) {
    std::weak_ptr<PostgresRecordDatabase> weak = weak_from_this();
    workQueue_->post([weak, work = std::move(work), done = std::move(done)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        Outcome<T> result = [&]() -> Outcome<T> {
            if (auto e = self->prepare()) return *e;
            return work(self->connection_);
        }();
        // While waiting for a result libpq may also have read notifications off the socket. The
        // socket would not turn readable for those again, so they are collected here. Their
        // handler is posted ahead of the reply.
        self->deliverNotifications();
        self->replyQueue_->post([done = std::move(done), result = std::move(result)]() mutable { done(std::move(result)); });
    });
}

// Runs on the work queue before a request's SQL. Each stage is remembered once it has succeeded,
// so a failure is returned and that stage is tried again at the next request.
std::optional<RecordDatabaseError> PostgresRecordDatabase::prepare() {
    // Must come before ensureConnected(), which hides the loss by connecting anew. LISTEN belongs
    // to the lost session. The watch goes too, because the new socket may get the same descriptor
    // number and would then pass for the old one in watchSocket().
    if (!connection_.isConnected()) {
        listening_ = false;
        watch_.reset();
        watchedSocket_ = -1;
    }
    if (auto e = connection_.ensureConnected()) return e;
    // Once per object and not per connection: the schema outlasts a reconnect, LISTEN does not.
    if (!schemaReady_) {
        if (auto e = PostgresSchema::ensure(connection_)) return e;
        schemaReady_ = true;
    }
    if (wantsPushes_ && !listening_) {
        auto channel = connection_.exec("SELECT quorin_rendezvous.push_channel(current_user)");
        if (auto* e = std::get_if<RecordDatabaseError>(&channel)) return *e;
        const auto& name = std::get<Rows>(channel).values.at(0).at(0);
        // LISTEN takes no parameters: the channel is the store's own hex name, checked first.
        static const std::regex form("^quorin_push_[0-9a-f]{32}$");
        if (!name || !std::regex_match(*name, form)) return makeError(Code::internalError, "Unexpected push channel.");
        if (auto e = connection_.command("LISTEN " + connection_.quoteIdentifier(*name))) return e;
        // Set only after the server accepted LISTEN, so an earlier failure leaves it to be
        // repeated.
        listening_ = true;
    }
    return std::nullopt;
}

// Arms a single wait for the socket to turn readable. The wait fires once, so it has to be armed
// again after each delivery; deliverNotifications() does that. Without LISTEN there is nothing to
// wait for.
void PostgresRecordDatabase::watchSocket() {
    if (!listening_ || !connection_.isConnected()) return;
    const int socket = connection_.socket();
    if (socket < 0) return;
    if (!watch_ || watchedSocket_ != socket) {
        // The asio descriptor closes what it holds when destroyed, and libpq closes its own
        // socket. A duplicate gives each one its own to close, while both report the same incoming
        // data.
        const int copy = ::dup(socket);
        // With no watch, pushes are still picked up after the next request, which also tries to
        // set the watch again.
        if (copy < 0) return;
        watch_ = std::make_unique<asio::posix::stream_descriptor>(context_, copy);
        watchedSocket_ = socket;
    }
    std::weak_ptr<PostgresRecordDatabase> weak = weak_from_this();
    // Runs on a thread of the io_context and does not touch libpq; it only hands the reading over
    // to the work queue. A cancelled wait arrives here as an error and ends quietly.
    watch_->async_wait(asio::posix::stream_descriptor::wait_read, [weak](const std::error_code& error) {
        if (error) return;
        auto self = weak.lock();
        if (!self) return;
        self->workQueue_->post([weak] {
            if (auto self = weak.lock()) self->deliverNotifications();
        });
    });
}

// Runs on the work queue, after a request or when the watched socket turned readable. Does not
// connect by itself.
void PostgresRecordDatabase::deliverNotifications() {
    if (!connection_.isConnected()) return;
    auto pushes = connection_.takeNotifications();
    // Checked a second time because the read above may be what reveals that the server has closed
    // the connection.
    if (!connection_.isConnected()) {
        // The server went away: the next call connects and listens again; polling covers the gap.
        listening_ = false;
        watch_.reset();
        watchedSocket_ = -1;
        return;
    }
    if (!pushes.empty() && pushHandler_) {
        // The posted batch shares ownership of the handler, so it stays valid if another is set or
        // this object goes away before the batch runs.
        auto handler = pushHandler_;
        replyQueue_->post([handler, pushes = std::move(pushes)] {
            for (const auto& push : pushes) (*handler)(push);
        });
    }
    // Ends a wait still pending from an earlier round, so that rounds do not pile up waits on one
    // descriptor.
    if (watch_) watch_->cancel();
    watchSocket();
}

// The handler is stored on the work queue, where deliverNotifications() reads it, so it takes
// effect after the work already queued. Pushes that arrive before it is set are dropped. Setting
// it does not start listening; saveSubscription() does.
void PostgresRecordDatabase::setPushHandler(std::function<void(RecordPush)> handler) {
    auto shared = std::make_shared<std::function<void(RecordPush)>>(std::move(handler));
    std::weak_ptr<PostgresRecordDatabase> weak = weak_from_this();
    workQueue_->post([weak, shared] {
        if (auto self = weak.lock()) self->pushHandler_ = shared;
    });
}

// Does not go through run(), where a refused login would come back as an error. Here it is a
// regular answer, noAccount.
void PostgresRecordDatabase::accountStatus(std::function<void(Outcome<RecordAccountStatus>)> done) {
    std::weak_ptr<PostgresRecordDatabase> weak = weak_from_this();
    workQueue_->post([weak, done = std::move(done)]() mutable {
        auto self = weak.lock();
        if (!self) return;
        RecordAccountStatus status = self->connection_.accountStatus();
        if (status == RecordAccountStatus::available) {
            // The login works, but the store may still be unusable, for example when its schema
            // cannot be set up. That is reported as an error instead of "available".
            if (auto e = self->prepare()) {
                self->replyQueue_->post([done = std::move(done), e = *e] { done(e); });
                return;
            }
        }
        self->replyQueue_->post([done = std::move(done), status] { done(status); });
    });
}

void PostgresRecordDatabase::saveZone(const std::string& zone, Done done) {
    if (!isValidName(zone)) {
        replyQueue_->post([done = std::move(done)] { done(invalidName()); });
        return;
    }
    run<bool>(
        [zone](PostgresConnection& c) -> Outcome<bool> {
            // Saving a zone that exists succeeds and leaves its row, and so its epoch, untouched;
            // tokens given out for it stay good.
            auto r = c.exec("INSERT INTO quorin_rendezvous.zones (zone) VALUES ($1) ON CONFLICT DO NOTHING", {zone});
            if (auto* e = std::get_if<RecordDatabaseError>(&r)) return *e;
            return true;
        },
        [done = std::move(done)](Outcome<bool> r) {
            if (auto* e = std::get_if<RecordDatabaseError>(&r)) return done(*e);
            done(std::nullopt);
        });
}

void PostgresRecordDatabase::modifyRecords(const std::string& zone, std::vector<StoredRecord> save,
                                           std::vector<std::string> deleteNames, RecordSavePolicy,
                                           std::function<void(Outcome<RecordModifyResults>)> done) {
    // One invalid name refuses the whole request before anything is queued. The record types are
    // held to the same rule as the names.
    bool valid = isValidName(zone);
    for (const auto& r : save) valid = valid && isValidName(r.name) && isValidName(r.type);
    for (const auto& n : deleteNames) valid = valid && isValidName(n);
    if (!valid) {
        replyQueue_->post([done = std::move(done)] { done(invalidName()); });
        return;
    }
    std::weak_ptr<PostgresRecordDatabase> weak = weak_from_this();
    run<RecordModifyResults>(
        [weak, zone, save = std::move(save), deleteNames = std::move(deleteNames)](
            PostgresConnection&) mutable -> Outcome<RecordModifyResults> {
            auto self = weak.lock();
            if (!self) return makeError(Code::internalError, "gone");
            return self->modify(zone, save, deleteNames);
        },
        std::move(done));
}

// All saves and deletes form one transaction: a database error undoes them all, and the results
// reach the caller only after COMMIT. The request's vectors are read in order, so for a name saved
// twice the later one stays.
PostgresRecordDatabase::Outcome<RecordModifyResults> PostgresRecordDatabase::modify(
    const std::string& zone, std::vector<StoredRecord>& save, const std::vector<std::string>& deleteNames) {
    auto& c = connection_;
    if (auto e = c.command("BEGIN")) return *e;
    // The outcome of ROLLBACK is ignored, so the caller sees the error that caused it.
    auto fail = [&](RecordDatabaseError e) -> Outcome<RecordModifyResults> {
        c.command("ROLLBACK");
        return e;
    };
    // Writers of one zone take its row in turn, so change numbers commit in the order given out.
    auto zoneRow = c.exec("SELECT epoch FROM quorin_rendezvous.zones WHERE owner = current_user AND zone = $1 FOR UPDATE",
                          {zone});
    if (auto* e = std::get_if<RecordDatabaseError>(&zoneRow)) return fail(*e);
    // No row means that this user has no such zone, and also that no lock was taken. When there is
    // one, its lock is held until COMMIT or ROLLBACK.
    if (std::get<Rows>(zoneRow).values.empty()) return fail(makeError(Code::zoneNotFound, "Zone not found"));

    RecordModifyResults results;
    for (const auto& record : save) {
        // Times are the server's own: created once, modified at every save.
        auto r = c.exec("INSERT INTO quorin_rendezvous.records (zone, name, type, fields) VALUES ($1, $2, $3, $4::jsonb) "
                        "ON CONFLICT (owner, zone, name) DO UPDATE SET type = EXCLUDED.type, fields = EXCLUDED.fields, "
                        "modified_at = now()",
                        {zone, record.name, record.type, RecordFieldCoding::encode(record.fields)});
        if (auto* e = std::get_if<RecordDatabaseError>(&r)) return fail(*e);
        // Notes the name in the history, in the same transaction as the record itself, so readers
        // never see one without the other.
        auto change = c.exec("INSERT INTO quorin_rendezvous.changes (zone, name) VALUES ($1, $2)", {zone, record.name});
        if (auto* e = std::get_if<RecordDatabaseError>(&change)) return fail(*e);
        results.saved.emplace_back(record.name, std::nullopt);
    }
    // Deletes follow the saves, so a name in both lists ends up deleted.
    for (const auto& name : deleteNames) {
        auto r = c.exec("DELETE FROM quorin_rendezvous.records WHERE owner = current_user AND zone = $1 AND name = $2",
                        {zone, name});
        if (auto* e = std::get_if<RecordDatabaseError>(&r)) return fail(*e);
        // A missing record is an error of that item alone and the rest of the batch goes on.
        // Nothing changed, so nothing is added to the history.
        if (std::get<Rows>(r).affected == 0) {
            results.deleted.emplace_back(name, makeError(Code::unknownItem, "Record not found"));
            continue;
        }
        // The history row outlives the record. A name in the history with no record behind it is
        // how changes() recognises a deletion.
        auto tombstone = c.exec("INSERT INTO quorin_rendezvous.changes (zone, name) VALUES ($1, $2)", {zone, name});
        if (auto* e = std::get_if<RecordDatabaseError>(&tombstone)) return fail(*e);
        results.deleted.emplace_back(name, std::nullopt);
    }
    // The history keeps a bounded past; tokens from before it have expired.
    auto prune = c.exec(
        "WITH gone AS (DELETE FROM quorin_rendezvous.changes WHERE owner = current_user AND zone = $1 "
        "AND changed_at < now() - make_interval(secs => $2::double precision) RETURNING seq) "
        "UPDATE quorin_rendezvous.zones SET kept_from = GREATEST(kept_from, (SELECT max(seq) + 1 FROM gone)) "
        "WHERE owner = current_user AND zone = $1 AND EXISTS (SELECT 1 FROM gone)",
        {zone, std::to_string(toSeconds(settings_.historyKept))});
    // If the pruned rows reach up to sequence 40, kept_from becomes 41. GREATEST keeps it from
    // moving back, and with nothing pruned the zone's row is not updated.
    if (auto* e = std::get_if<RecordDatabaseError>(&prune)) return fail(*e);
    if (auto e = c.command("COMMIT")) return *e;
    return results;
}

void PostgresRecordDatabase::fetchRecord(const std::string& zone, const std::string& name,
                                         std::function<void(Outcome<StoredRecord>)> done) {
    if (!isValidName(zone) || !isValidName(name)) {
        replyQueue_->post([done = std::move(done)] { done(invalidName()); });
        return;
    }
    run<StoredRecord>(
        [zone, name](PostgresConnection& c) -> Outcome<StoredRecord> {
            // Asked separately so that a missing zone and a missing record give different errors.
            auto z = c.exec("SELECT 1 FROM quorin_rendezvous.zones WHERE owner = current_user AND zone = $1", {zone});
            if (auto* e = std::get_if<RecordDatabaseError>(&z)) return *e;
            if (std::get<Rows>(z).values.empty()) return makeError(Code::zoneNotFound, "Zone not found");
            auto r = c.exec((std::string("SELECT ") + recordColumns +
                             " FROM quorin_rendezvous.records WHERE owner = current_user AND zone = $1 AND name = $2")
                                .c_str(),
                            {zone, name});
            if (auto* e = std::get_if<RecordDatabaseError>(&r)) return *e;
            const auto& rows = std::get<Rows>(r).values;
            if (rows.empty()) return makeError(Code::unknownItem, "Record not found");
            auto record = recordFromRow(rows[0]);
            if (!record) return makeError(Code::internalError, "A stored record could not be read.");
            return *record;
        },
        std::move(done));
}

void PostgresRecordDatabase::saveSubscription(const std::string& zone, const std::string& subscriptionID,
                                              const std::string& recordType, Done done) {
    if (!isValidName(zone) || !isValidName(subscriptionID) || !isValidName(recordType)) {
        replyQueue_->post([done = std::move(done)] { done(invalidName()); });
        return;
    }
    std::weak_ptr<PostgresRecordDatabase> weak = weak_from_this();
    // Queued ahead of the request, so its own prepare() already issues LISTEN before the
    // subscription is written. The other order would leave a gap in which a push could be missed.
    // The flag stays set even if the save fails.
    workQueue_->post([weak] {
        if (auto self = weak.lock()) self->wantsPushes_ = true;
    });
    run<bool>(
        [zone, subscriptionID, recordType](PostgresConnection& c) -> Outcome<bool> {
            auto z = c.exec("SELECT 1 FROM quorin_rendezvous.zones WHERE owner = current_user AND zone = $1", {zone});
            if (auto* e = std::get_if<RecordDatabaseError>(&z)) return *e;
            if (std::get<Rows>(z).values.empty()) return makeError(Code::zoneNotFound, "Zone not found");
            // Saving the same ID again replaces its record type instead of adding a second
            // subscription.
            auto r = c.exec("INSERT INTO quorin_rendezvous.subscriptions (zone, id, record_type) VALUES ($1, $2, $3) "
                            "ON CONFLICT (owner, zone, id) DO UPDATE SET record_type = EXCLUDED.record_type",
                            {zone, subscriptionID, recordType});
            if (auto* e = std::get_if<RecordDatabaseError>(&r)) return *e;
            return true;
        },
        [done = std::move(done)](Outcome<bool> r) {
            if (auto* e = std::get_if<RecordDatabaseError>(&r)) return done(*e);
            done(std::nullopt);
        });
}

// Without a token the whole zone is returned. The token's form is not checked here; changes()
// answers an unreadable one as expired.
void PostgresRecordDatabase::fetchZoneChanges(const std::string& zone, std::optional<RecordChangeToken> since,
                                              std::function<void(Outcome<RecordZoneChanges>)> done) {
    if (!isValidName(zone)) {
        replyQueue_->post([done = std::move(done)] { done(invalidName()); });
        return;
    }
    std::weak_ptr<PostgresRecordDatabase> weak = weak_from_this();
    run<RecordZoneChanges>(
        [weak, zone, since](PostgresConnection&) -> Outcome<RecordZoneChanges> {
            auto self = weak.lock();
            if (!self) return makeError(Code::internalError, "gone");
            return self->changes(zone, since);
        },
        std::move(done));
}

PostgresRecordDatabase::Outcome<RecordZoneChanges> PostgresRecordDatabase::changes(
    const std::string& zone, const std::optional<RecordChangeToken>& since) {
    auto& c = connection_;
    // Repeatable read gives all the queries below one snapshot. Otherwise a save between them
    // could be left out of the records and yet be covered by the returned token, and the caller
    // would never hear of it.
    if (auto e = c.command("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY")) return *e;
    auto fail = [&](RecordDatabaseError e) -> Outcome<RecordZoneChanges> {
        c.command("ROLLBACK");
        return e;
    };
    auto zoneRow = c.exec("SELECT epoch, kept_from, (SELECT coalesce(max(seq), 0) FROM quorin_rendezvous.changes "
                          "WHERE owner = current_user AND zone = $1) FROM quorin_rendezvous.zones "
                          "WHERE owner = current_user AND zone = $1",
                          {zone});
    if (auto* e = std::get_if<RecordDatabaseError>(&zoneRow)) return fail(*e);
    const auto& zoneRows = std::get<Rows>(zoneRow).values;
    if (zoneRows.empty()) return fail(makeError(Code::zoneNotFound, "Zone not found"));
    const long long epoch = std::stoll(zoneRows[0][0].value_or("0"));
    const long long keptFrom = std::stoll(zoneRows[0][1].value_or("0"));
    const long long latest = std::stoll(zoneRows[0][2].value_or("0"));

    long long from = 0;
    if (since) {
        // With epoch 3 and kept_from 41, "3:40" is still good, since the next change it needs is
        // 41. "3:39" has expired, because change 40 may be gone.
        auto token = readToken(*since);
        // A token of another zone (deleted and made again) or from before the kept history.
        if (!token || token->first != epoch || token->second + 1 < keptFrom) {
            return fail(makeError(Code::changeTokenExpired, "Change token expired"));
        }
        from = token->second;
    }
    RecordZoneChanges out;
    std::string query = std::string("SELECT ") + recordColumns +
                        " FROM quorin_rendezvous.records WHERE owner = current_user AND zone = $1";
    std::vector<std::optional<std::string>> params{zone};
    if (since) {
        // Matching by name returns a record once, in its present state, however often it was saved
        // since the token.
        query += " AND name IN (SELECT name FROM quorin_rendezvous.changes WHERE owner = current_user AND zone = $1 "
                 "AND seq > $2::bigint)";
        params.push_back(std::to_string(from));
    }
    auto records = c.exec(query.c_str(), params);
    if (auto* e = std::get_if<RecordDatabaseError>(&records)) return fail(*e);
    std::set<std::string> present;
    for (const auto& row : std::get<Rows>(records).values) {
        if (auto record = recordFromRow(row)) {
            present.insert(record->name);
            out.changed.push_back(std::move(*record));
        }
    }
    // A first fetch has no past to compare with, so it reports no deletions.
    if (since) {
        auto names = c.exec("SELECT DISTINCT name FROM quorin_rendezvous.changes WHERE owner = current_user "
                            "AND zone = $1 AND seq > $2::bigint",
                            {zone, std::to_string(from)});
        if (auto* e = std::get_if<RecordDatabaseError>(&names)) return fail(*e);
        for (const auto& row : std::get<Rows>(names).values) {
            // A record deleted and then saved again is present, so it counts as changed and not as
            // deleted.
            if (row[0] && !present.contains(*row[0])) out.deleted.push_back(*row[0]);
        }
    }
    if (auto e = c.command("COMMIT")) return *e;
    // The largest of the three keeps the token usable. If pruning emptied the history, latest is
    // 0; with kept_from 41 the token becomes "3:40" for epoch 3, whereas "3:0" would be expired at
    // once. Including from means that a caller's token never goes backwards.
    out.token = std::to_string(epoch) + ":" + std::to_string(std::max({latest, keptFrom - 1, from}));
    return out;
}

} // namespace ombrel
