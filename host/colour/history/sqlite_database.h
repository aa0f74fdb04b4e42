// SQLite's C API as the run history uses it: a connection to one database
// file and its prepared statements, every failure a Status with SQLite's
// message. Values reach SQL only as bound parameters.
#ifndef ZELK_HOST_COLOUR_HISTORY_SQLITE_DATABASE_H_
#define ZELK_HOST_COLOUR_HISTORY_SQLITE_DATABASE_H_

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <sqlite3.h>

#include "host/status.h"

namespace zelk::host::colour::history {

// One prepared statement of a Database, which must outlive it. Parameters
// are numbered from 1, as in SQL's ?1; a bind that fails makes the next
// step fail with its reason. Owned and used by the code that prepared it,
// on one thread.
class Statement {
 public:
  void bind(int index, const std::string& text);
  void bind(int index, const std::optional<std::string>& text);
  // The same for text that stays as it is, where it is, until the statement
  // has run: SQLite reads it there instead of copying it, which saves a
  // third of the time of an insert of many rows. A statement that runs
  // again has every such parameter bound anew first.
  void bindLasting(int index, const std::string& text);
  void bindLasting(int index, const std::optional<std::string>& text);
  void bind(int index, double value);
  void bind(int index, std::int64_t value);

  // Runs the statement to its next row: true when there is one to read
  // with the column functions, false once it is done.
  Result<bool> step();
  // Runs a statement that returns no rows, then resets it for new
  // parameters.
  Status run();

  std::int64_t integer(int column) const;
  double real(int column) const;
  std::string text(int column) const;

 private:
  friend class Database;
  struct Finalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
  };
  explicit Statement(sqlite3_stmt* statement) : mHandle(statement) {}
  void noteBind(int code);
  // Binds `text`, or NULL when there is none.
  void bindText(int index, const std::string* text, sqlite3_destructor_type lifetime);

  std::unique_ptr<sqlite3_stmt, Finalizer> mHandle;
  int mBindError = SQLITE_OK;
};

// A connection to the database file at one path; closed when destroyed.
// Waits up to its busy timeout for another connection's lock. Owned and
// used by one thread at a time.
class Database {
 public:
  enum class Mode {
    kExisting,        // the file must exist; nothing is created
    kCreateIfMissing  // a missing file is created, empty
  };

  static Result<Database> open(const std::string& path,
                               Mode mode,
                               std::chrono::milliseconds busyTimeout);

  // Runs SQL text of statements that return no rows.
  Status execute(const char* sql);
  Result<Statement> prepare(const char* sql);
  // The integer in the first column of the first row of `sql`'s result; 0
  // when it has no row.
  Result<std::int64_t> integer(const char* sql);

  // The rowid of the last row that an INSERT on this connection added.
  std::int64_t lastInsertRowid() const { return sqlite3_last_insert_rowid(mHandle.get()); }
  // SQLite's message for the last failure on this connection.
  std::string lastError() const { return sqlite3_errmsg(mHandle.get()); }
  // Whether that failure was that the file is no SQLite database.
  bool lastErrorIsNotADatabase() const { return sqlite3_errcode(mHandle.get()) == SQLITE_NOTADB; }

 private:
  struct Closer {
    void operator()(sqlite3* connection) const { sqlite3_close(connection); }
  };
  explicit Database(sqlite3* connection) : mHandle(connection) {}

  std::unique_ptr<sqlite3, Closer> mHandle;
};

// A transaction on a Database, which must outlive it: begun by begin(),
// rolled back when destroyed unless committed. Owned by the code that began
// it, on the database's thread.
class Transaction {
 public:
  // BEGIN IMMEDIATE takes the write lock at once (waiting for it within the
  // busy timeout), so that a writer never fails half-way on another's lock;
  // BEGIN DEFERRED reads a consistent state without blocking other readers.
  enum class Kind { kRead, kWrite };

  static Result<Transaction> begin(Database& database, Kind kind);
  ~Transaction();
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;

  Status commit();

 private:
  explicit Transaction(Database& database) : mDatabase(&database) {}

  Database* mDatabase;  // null once committed, rolled back or moved from
};

}  // namespace zelk::host::colour::history

#endif  // ZELK_HOST_COLOUR_HISTORY_SQLITE_DATABASE_H_
