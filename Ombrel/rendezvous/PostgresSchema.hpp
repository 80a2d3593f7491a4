#pragma once

#include "Ombrel/rendezvous/PostgresConnection.hpp"

#include <optional>

namespace ombrel {

// The store's tables, made by the program on first use with their version recorded. Each user is
// a database role of their own, and row-level security lets a role see and change only its rows.
namespace PostgresSchema {

inline constexpr int version = 1;
inline constexpr const char* schemaName = "quorin_rendezvous";

// Creates the schema when no version is recorded; fails on a version this program does not know.
std::optional<RecordDatabaseError> ensure(PostgresConnection& connection);

} // namespace PostgresSchema

} // namespace ombrel
