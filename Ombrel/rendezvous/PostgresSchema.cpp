/*
 * Sets up the store's schema in PostgreSQL when it is absent, then checks the version recorded in
 * it. ensure looks for the schema_version table without a lock; if there is none, one transaction
 * takes an advisory lock, looks again, runs the creation script, adds row-level security and
 * grants table by table, and records the version last. Because all of this commits together, other
 * connections see either no schema_version table or a complete schema. From then on a trigger on
 * records does the notifying, inside the transaction of whoever writes the record.
 */
#include "Ombrel/rendezvous/PostgresSchema.hpp"

namespace ombrel::PostgresSchema {
namespace {

// Every table holds its owner's role name; the policies compare it with the connected role, and
// FORCE applies them to the tables' owner too (superusers alone bypass them).
constexpr const char* creation = R"SQL(
CREATE SCHEMA IF NOT EXISTS quorin_rendezvous;
CREATE SEQUENCE quorin_rendezvous.change_seq;
CREATE TABLE quorin_rendezvous.zones (
    owner name NOT NULL DEFAULT current_user,
    zone text NOT NULL,
    epoch bigint NOT NULL DEFAULT nextval('quorin_rendezvous.change_seq'),
    kept_from bigint NOT NULL DEFAULT 0,
    PRIMARY KEY (owner, zone));
CREATE TABLE quorin_rendezvous.records (
    owner name NOT NULL DEFAULT current_user,
    zone text NOT NULL,
    name text NOT NULL,
    type text NOT NULL,
    fields jsonb NOT NULL,
    created_at timestamptz NOT NULL DEFAULT now(),
    modified_at timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY (owner, zone, name),
    FOREIGN KEY (owner, zone) REFERENCES quorin_rendezvous.zones ON DELETE CASCADE);
CREATE TABLE quorin_rendezvous.changes (
    owner name NOT NULL DEFAULT current_user,
    zone text NOT NULL,
    seq bigint NOT NULL DEFAULT nextval('quorin_rendezvous.change_seq'),
    name text NOT NULL,
    changed_at timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY (owner, zone, seq),
    FOREIGN KEY (owner, zone) REFERENCES quorin_rendezvous.zones ON DELETE CASCADE);
CREATE TABLE quorin_rendezvous.subscriptions (
    owner name NOT NULL DEFAULT current_user,
    zone text NOT NULL,
    id text NOT NULL,
    record_type text NOT NULL,
    PRIMARY KEY (owner, zone, id),
    FOREIGN KEY (owner, zone) REFERENCES quorin_rendezvous.zones ON DELETE CASCADE);

CREATE FUNCTION quorin_rendezvous.push_channel(role name) RETURNS text
    LANGUAGE sql IMMUTABLE AS $$ SELECT 'quorin_push_' || md5(role::text) $$;

-- A created or changed record pushes the id of every subscription to its type, on its owner's
-- channel. It runs as the writer, so it sees the writer's own subscriptions only.
CREATE FUNCTION quorin_rendezvous.push_changes() RETURNS trigger
    LANGUAGE plpgsql AS $$
DECLARE sub record;
BEGIN
    FOR sub IN SELECT id FROM quorin_rendezvous.subscriptions
               WHERE owner = NEW.owner AND zone = NEW.zone AND record_type = NEW.type LOOP
        PERFORM pg_notify(quorin_rendezvous.push_channel(NEW.owner), sub.id);
    END LOOP;
    RETURN NULL;
END $$;
CREATE TRIGGER push_changes AFTER INSERT OR UPDATE ON quorin_rendezvous.records
    FOR EACH ROW EXECUTE FUNCTION quorin_rendezvous.push_changes();

CREATE TABLE quorin_rendezvous.schema_version (version integer NOT NULL);
GRANT USAGE ON SCHEMA quorin_rendezvous TO PUBLIC;
GRANT USAGE ON SEQUENCE quorin_rendezvous.change_seq TO PUBLIC;
GRANT SELECT ON quorin_rendezvous.schema_version TO PUBLIC;
)SQL";

// The tables listed here have an owner column, which the own_rows policy compares, so a new table
// with per-user rows belongs in this list too. schema_version has no owner and stays out: PUBLIC
// is granted SELECT on it and nothing more.
constexpr const char* tables[] = {"zones", "records", "changes", "subscriptions"};

} // namespace

std::optional<RecordDatabaseError> ensure(PostgresConnection& connection) {
    // to_regclass gives NULL for a missing table or schema where a plain query would raise an
    // error, so a fresh database is an ordinary answer here. PostgreSQL writes a true boolean as
    // the text "t".
    auto found = connection.exec(
        "SELECT to_regclass('quorin_rendezvous.schema_version') IS NOT NULL");
    if (auto* e = std::get_if<RecordDatabaseError>(&found)) return *e;
    auto exists = std::get<PostgresConnection::Rows>(found).values.at(0).at(0) == std::optional<std::string>("t");
    if (!exists) {
        // One creator at a time; the others find the version once it has committed.
        if (auto e = connection.command("BEGIN")) return e;
        std::optional<RecordDatabaseError> failure;
        // Sends a statement only while nothing has failed. PostgreSQL refuses further statements
        // in a transaction after an error, so the remaining steps would only bury the useful
        // message under later ones.
        auto step = [&](const std::string& sql) {
            if (!failure) failure = connection.command(sql);
        };
        // The lock lasts until this transaction commits or rolls back, so no unlock is needed on
        // any path. The number only has to be the same for every program that creates this schema.
        step("SELECT pg_advisory_xact_lock(7402117)");
        // The first look was made without the lock, so a creator that held it may have committed
        // since. Without this second look, the script's CREATE SEQUENCE would fail on the sequence
        // that already exists.
        auto again = connection.exec("SELECT to_regclass('quorin_rendezvous.schema_version') IS NOT NULL");
        if (auto* e = std::get_if<RecordDatabaseError>(&again)) failure = *e;
        // After a failure this is false and the branch below is entered, but its steps send
        // nothing and control reaches the rollback.
        const bool madeMeanwhile =
            !failure && std::get<PostgresConnection::Rows>(again).values.at(0).at(0) == std::optional<std::string>("t");
        if (!madeMeanwhile) {
            step(creation);
            for (const char* table : tables) {
                const std::string t = std::string("quorin_rendezvous.") + table;
                step("ALTER TABLE " + t + " ENABLE ROW LEVEL SECURITY");
                step("ALTER TABLE " + t + " FORCE ROW LEVEL SECURITY");
                // USING hides other owners' rows from reads, updates and deletes; WITH CHECK
                // rejects a new or changed row that names another owner. The grant to PUBLIC below
                // therefore opens the table, but not other users' rows.
                step("CREATE POLICY own_rows ON " + t +
                     " USING (owner = current_user) WITH CHECK (owner = current_user)");
                step("GRANT SELECT, INSERT, UPDATE, DELETE ON " + t + " TO PUBLIC");
            }
            if (!failure) {
                auto v = connection.exec("INSERT INTO quorin_rendezvous.schema_version VALUES ($1::integer)",
                                         {std::to_string(version)});
                if (auto* e = std::get_if<RecordDatabaseError>(&v)) failure = *e;
            }
        }
        if (failure) {
            // PostgreSQL's DDL is transactional, so this also removes tables already made, and the
            // next call starts from nothing. The rollback's own result is dropped in favour of the
            // failure that caused it.
            connection.command("ROLLBACK");
            return failure;
        }
        if (auto e = connection.command("COMMIT")) return e;
    }
    // Reached whether the schema was found, made here or made meanwhile by another connection, so
    // all three cases pass the same check.
    auto recorded = connection.exec("SELECT max(version) FROM quorin_rendezvous.schema_version");
    if (auto* e = std::get_if<RecordDatabaseError>(&recorded)) return *e;
    const auto& value = std::get<PostgresConnection::Rows>(recorded).values.at(0).at(0);
    // max over an empty table is NULL, which counts as a mismatch. With version 1 here, a recorded
    // 2 is refused as well as a recorded 0.
    if (!value || std::stoi(*value) != version) {
        RecordDatabaseError e;
        e.code = RecordDatabaseError::Code::badContainer;
        e.description = "The rendezvous store holds a schema of another version.";
        return e;
    }
    return std::nullopt;
}

} // namespace ombrel::PostgresSchema
