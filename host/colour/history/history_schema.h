// The run history's schema: the database's application id and schema
// version, the tables (documented in history_schema.cpp, which creates
// them), and the check that a database is a history this build reads.
#ifndef ZELK_HOST_COLOUR_HISTORY_HISTORY_SCHEMA_H_
#define ZELK_HOST_COLOUR_HISTORY_HISTORY_SCHEMA_H_

#include <chrono>
#include <cstdint>
#include <string>

#include "host/colour/history/sqlite_database.h"
#include "host/status.h"

namespace zelk::host::colour::history {

// PRAGMA application_id of a run history: "ZELK" in ASCII.
inline constexpr std::int32_t kApplicationId = 0x5A454C4B;
// PRAGMA user_version of the schema that this build writes and reads.
inline constexpr std::int32_t kSchemaVersion = 1;

// How long a connection waits for another's lock before it gives up: long
// enough for a writer of a long run.
inline constexpr std::chrono::milliseconds kBusyTimeout{60000};

// What a database holds, as far as the history is concerned.
enum class SchemaState {
  kEmpty,    // a new database: no application id, no version, no tables
  kCurrent,  // a run history of kSchemaVersion with all its tables
};

// Reads the database's header and tables, within a transaction of the
// caller's. An error, whose message names `name` and says what is wrong,
// for a file that is no SQLite database, a database of another application
// or of no known schema, a history of a newer schema, or one that lacks
// tables.
Result<SchemaState> inspectSchema(Database& database, const std::string& name);

// A transaction begun on a database whose schema has been inspected; a
// value that moves, for the code that holds the database.
struct CheckedTransaction {
  Transaction transaction;
  SchemaState state;
};

// Begins a transaction of `kind` and inspects the schema in it (see
// inspectSchema); nothing is left begun on an error.
Result<CheckedTransaction> beginChecked(Database& database,
                                        Transaction::Kind kind,
                                        const std::string& name);

// Creates the tables and sets the application id and schema version of an
// empty database, within a write transaction of the caller's.
Status createSchema(Database& database);

}  // namespace zelk::host::colour::history

#endif  // ZELK_HOST_COLOUR_HISTORY_HISTORY_SCHEMA_H_
