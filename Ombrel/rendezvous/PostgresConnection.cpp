/*
 * Keeps one lazily opened libpq connection and turns its results and failures into the program's
 * own types. Queries go through exec() or command(), which both call ensureConnected() first, so a
 * dropped connection is replaced at the next call. Failures to connect are classified by pinging
 * the server, failures of a statement by errorOf() from the connection's state and the SQLSTATE.
 * takeNotifications() and socket() work on the connection as it stands and never open one.
 */
#include "Ombrel/rendezvous/PostgresConnection.hpp"

#include <libpq-fe.h>

namespace ombrel {
namespace {

using Code = RecordDatabaseError::Code;

RecordDatabaseError makeError(Code code, std::string text, std::optional<double> retryAfter = std::nullopt) {
    RecordDatabaseError e;
    e.code = code;
    e.description = std::move(text);
    e.retryAfterSeconds = retryAfter;
    return e;
}

// Null gives an empty text. libpq messages end in a newline and can run over several lines of
// detail; the part before the first newline is kept.
std::string firstLine(const char* message) {
    std::string text = message ? message : "";
    if (auto nl = text.find('\n'); nl != std::string::npos) text.resize(nl);
    return text;
}

} // namespace

PostgresConnection::PostgresConnection(RendezvousServiceEntry entry, std::optional<std::string> user)
    : entry_(std::move(entry)), user_(std::move(user)) {}

PostgresConnection::~PostgresConnection() { disconnect(); }

// PQfinish is due even for a connection that failed to open, because libpq allocates the object
// either way. Clearing the pointer makes a second call harmless.
void PostgresConnection::disconnect() {
    if (connection_) PQfinish(connection_);
    connection_ = nullptr;
}

// PQstatus reports what libpq last noticed and sends nothing, so a server that has gone away still
// counts as connected until a read or write fails.
bool PostgresConnection::isConnected() const { return connection_ && PQstatus(connection_) == CONNECTION_OK; }

int PostgresConnection::socket() const { return connection_ ? PQsocket(connection_) : -1; }

std::vector<std::pair<std::string, std::string>> PostgresConnection::connectionSettings(
    const RendezvousServiceEntry& entry, const std::optional<std::string>& user) {
    std::vector<std::pair<std::string, std::string>> settings;
    for (const auto& [key, value] : entry.settings) {
        // These keys are held back because they are decided below. A role given by the caller
        // replaces the entry's user.
        if (key == "sslmode" || key == "application_name" || (user && key == "user")) continue;
        settings.emplace_back(key, value);
    }
    // Without a limit an unreachable host could block the queue for as long as the system keeps
    // trying. The value is in seconds.
    if (!entry.settings.contains("connect_timeout")) settings.emplace_back("connect_timeout", "10");
    settings.emplace_back("application_name", "quorin");
    if (user) settings.emplace_back("user", *user);
    if (entry.isLocalSocket()) {
        if (auto it = entry.settings.find("sslmode"); it != entry.settings.end()) settings.emplace_back("sslmode", it->second);
    } else {
        settings.emplace_back("sslmode", "verify-full");
    }
    return settings;
}

std::optional<RecordDatabaseError> PostgresConnection::ensureConnected() {
    if (isConnected()) return std::nullopt;
    // Frees a connection that is present but broken, before its pointer is overwritten.
    disconnect();
    const bool local = entry_.isLocalSocket();
    const auto settings = connectionSettings(entry_, user_);
    // The arrays hold pointers into the strings of settings, so settings must stay alive and
    // unchanged until the ping below is done. libpq finds the end by the null key.
    std::vector<const char*> keys;
    std::vector<const char*> values;
    for (const auto& [key, value] : settings) {
        keys.push_back(key.c_str());
        values.push_back(value.c_str());
    }
    keys.push_back(nullptr);
    values.push_back(nullptr);
    connection_ = PQconnectdbParams(keys.data(), values.data(), 0);
    if (PQstatus(connection_) != CONNECTION_OK) {
        // The message belongs to the connection, so it is copied before disconnect() frees it.
        const std::string text = firstLine(PQerrorMessage(connection_));
        disconnect();
        // A server that answers a ping but not us refused this account; otherwise it is out of reach.
        const PGPing ping = PQpingParams(keys.data(), values.data(), 0);
        if (ping == PQPING_OK) return makeError(Code::notAuthenticated, text);
        // The server runs but takes no connections now, as during startup, so a retry after 30
        // seconds is suggested. NO_ATTEMPT below means that libpq could not use the settings
        // themselves.
        if (ping == PQPING_REJECT) return makeError(Code::serviceUnavailable, text, 30);
        if (ping == PQPING_NO_ATTEMPT) return makeError(Code::badContainer, text);
        return makeError(Code::networkUnavailable, text);
    }
    // Server notices (for example "already exists, skipping") are no concern of the user's.
    PQsetNoticeProcessor(connection_, [](void*, const char*) {}, nullptr);
    if (!local && !PQsslInUse(connection_)) {
        disconnect();
        return makeError(Code::permissionFailure, "The rendezvous store was reached without TLS.");
    }
    return std::nullopt;
}

RecordAccountStatus PostgresConnection::accountStatus() {
    auto error = ensureConnected();
    if (!error) return RecordAccountStatus::available;
    if (error->code == Code::notAuthenticated) return RecordAccountStatus::noAccount;
    return RecordAccountStatus::temporarilyUnavailable;
}

// Must run before the result is cleared and before disconnect(), since both are read here. A lost
// connection outranks any SQLSTATE. A null result takes its text from the connection.
RecordDatabaseError PostgresConnection::errorOf(pg_result* result) const {
    const std::string text = firstLine(result ? PQresultErrorMessage(result) : PQerrorMessage(connection_));
    if (PQstatus(connection_) != CONNECTION_OK) return makeError(Code::networkFailure, text);
    const char* state = result ? PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
    const std::string sqlState = state ? state : "";
    // The exact code has to come before its class: 53300 would also match the "53" prefix below
    // and lose its retry time.
    if (sqlState == "53300") return makeError(Code::requestRateLimited, text, 10);       // too many connections
    if (sqlState.starts_with("53")) return makeError(Code::quotaExceeded, text);          // out of room
    if (sqlState == "57P01" || sqlState == "57P03") return makeError(Code::serviceUnavailable, text, 30);
    // Serialization failure, deadlock and lock not available: another transaction was in the way,
    // and a retry after a second may succeed.
    if (sqlState == "40001" || sqlState == "40P01" || sqlState == "55P03") return makeError(Code::zoneBusy, text, 1);
    if (sqlState == "42501") return makeError(Code::permissionFailure, text);            // not allowed
    if (sqlState.starts_with("28")) return makeError(Code::notAuthenticated, text);
    if (sqlState.starts_with("08")) return makeError(Code::networkFailure, text);
    return makeError(Code::internalError, text);
}

PostgresConnection::Outcome<PostgresConnection::Rows> PostgresConnection::exec(
    const char* sql, const std::vector<std::optional<std::string>>& params) {
    if (auto e = ensureConnected()) return *e;
    std::vector<const char*> values;
    values.reserve(params.size());
    // The pointers refer to the strings in params, which outlive the call. A missing value becomes
    // SQL NULL, which differs from an empty string.
    for (const auto& p : params) values.push_back(p ? p->c_str() : nullptr);
    PGresult* result = PQexecParams(connection_, sql, static_cast<int>(values.size()), nullptr, values.data(),
                                    nullptr, nullptr, 0);
    // For a null result PQresultStatus gives a fatal error, so running out of memory also takes
    // the branch below.
    const auto status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        auto error = errorOf(result);
        PQclear(result);
        if (!isConnected()) disconnect();
        return error;
    }
    Rows rows;
    const int n = PQntuples(result);
    const int columns = PQnfields(result);
    for (int r = 0; r < n; ++r) {
        std::vector<std::optional<std::string>> row;
        for (int c = 0; c < columns; ++c) {
            // PQgetvalue gives an empty string for NULL, so the two can be told apart only here.
            if (PQgetisnull(result, r, c)) {
                row.emplace_back();
            } else {
                row.emplace_back(std::string(PQgetvalue(result, r, c), PQgetlength(result, r, c)));
            }
        }
        rows.values.push_back(std::move(row));
    }
    const char* affected = PQcmdTuples(result);
    // The count is an empty string for statements that have none, such as BEGIN, and affected then
    // stays 0. A DELETE of three rows gives "3".
    if (affected && *affected) rows.affected = std::stoul(affected);
    PQclear(result);
    return rows;
}

std::optional<RecordDatabaseError> PostgresConnection::command(const std::string& sql) {
    if (auto e = ensureConnected()) return e;
    PGresult* result = PQexec(connection_, sql.c_str());
    const auto status = PQresultStatus(result);
    std::optional<RecordDatabaseError> error;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) error = errorOf(result);
    PQclear(result);
    if (error && !isConnected()) disconnect();
    return error;
}

std::vector<RecordPush> PostgresConnection::takeNotifications() {
    std::vector<RecordPush> out;
    if (!connection_) return out;
    // Reads what has arrived without waiting. On failure the result is empty, the same as with no
    // news, so the caller has to check isConnected() afterwards.
    if (!PQconsumeInput(connection_)) return out;
    while (PGnotify* n = PQnotifies(connection_)) {
        // Channel and payload are copied because the next line frees the block that holds them.
        out.push_back({n->relname ? n->relname : "", n->extra ? n->extra : ""});
        PQfreemem(n);
    }
    return out;
}

// Needs an open connection, since libpq escapes by its encoding. The result includes the double
// quotes and doubles those inside: a"b becomes "a""b". It is empty when libpq refuses the name.
std::string PostgresConnection::quoteIdentifier(const std::string& name) const {
    char* quoted = PQescapeIdentifier(connection_, name.c_str(), name.size());
    if (!quoted) return {};
    std::string out(quoted);
    PQfreemem(quoted);
    return out;
}

} // namespace ombrel
