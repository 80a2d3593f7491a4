#pragma once

#include "Ombrel/remote/RecordDatabase.hpp"
#include "Ombrel/rendezvous/RendezvousServiceEntry.hpp"

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

struct pg_conn;
struct pg_result;

namespace ombrel {

// One libpq connection to the rendezvous store, used from one queue at a time. Calls block; the
// owner runs them on a queue of their own. SQL goes out with its values as parameters only.
class PostgresConnection {
public:
    // A query's rows as text (null values as none).
    struct Rows {
        std::vector<std::vector<std::optional<std::string>>> values;
        std::size_t affected = 0;
    };
    template <class T>
    using Outcome = std::variant<T, RecordDatabaseError>;

    PostgresConnection(RendezvousServiceEntry entry, std::optional<std::string> user);
    ~PostgresConnection();
    PostgresConnection(const PostgresConnection&) = delete;
    PostgresConnection& operator=(const PostgresConnection&) = delete;

    // The libpq settings a connection uses: the service entry's own, the role when one is given,
    // and certificate verification (sslmode=verify-full) whenever the server is not on a local
    // socket, whatever the entry asks for.
    static std::vector<std::pair<std::string, std::string>> connectionSettings(const RendezvousServiceEntry& entry,
                                                                               const std::optional<std::string>& user);

    // Connects when not connected. Refused authentication gives notAuthenticated; a server that
    // cannot be reached gives networkUnavailable; a server without verified TLS off a local socket
    // is refused (permissionFailure).
    std::optional<RecordDatabaseError> ensureConnected();
    // How the account stands: reachable and authenticated, refused, or unreachable.
    RecordAccountStatus accountStatus();
    bool isConnected() const;
    void disconnect();

    Outcome<Rows> exec(const char* sql, const std::vector<std::optional<std::string>>& params = {});
    // A statement without parameters that the caller has built from checked identifiers only.
    std::optional<RecordDatabaseError> command(const std::string& sql);

    // The socket libpq reads from, or -1.
    int socket() const;
    // Reads what arrived and returns the notifications in it (channel, payload).
    std::vector<RecordPush> takeNotifications();
    // The identifier quoted for SQL (only for names the program itself made).
    std::string quoteIdentifier(const std::string& name) const;

private:
    RecordDatabaseError errorOf(pg_result* result) const;

    RendezvousServiceEntry entry_;
    std::optional<std::string> user_;
    pg_conn* connection_ = nullptr;
};

} // namespace ombrel
