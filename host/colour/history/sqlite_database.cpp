/*
 * Wraps SQLite's C calls so that failures come back as a Status or Result carrying SQLite's
 * message. A Database opens the connection and prepares each Statement, whose values are bound
 * first, then used by step() or run(). Bind calls return nothing: their first error is remembered
 * and comes out at the next step. A Transaction borrows its Database, which must outlive it and
 * stay at the same address, and rolls back on destruction unless commit() was called.
 */
#include "host/colour/history/sqlite_database.h"

#include <utility>

namespace zelk::host::colour::history {

// Keeps the first failure: after SQLITE_RANGE and then SQLITE_OK, mBindError is still
// SQLITE_RANGE.
void Statement::noteBind(int code) {
  if (mBindError == SQLITE_OK) {
    mBindError = code;
  }
}

// A null `text` binds SQL NULL, while an empty string stays an empty text. The length is passed,
// so the text needs no terminator.
void Statement::bindText(int index, const std::string* text, sqlite3_destructor_type lifetime) {
  noteBind(text == nullptr ? sqlite3_bind_null(mHandle.get(), index)
                           : sqlite3_bind_text64(mHandle.get(), index, text->data(), text->size(),
                                                 lifetime, SQLITE_UTF8));
}

void Statement::bind(int index, const std::string& text) {
  // SQLITE_TRANSIENT: SQLite copies the text, which need not outlive the call.
  bindText(index, &text, SQLITE_TRANSIENT);
}

void Statement::bind(int index, const std::optional<std::string>& text) {
  bindText(index, text ? &*text : nullptr, SQLITE_TRANSIENT);
}

void Statement::bindLasting(int index, const std::string& text) {
  // SQLITE_STATIC: SQLite reads the text where it is when the statement runs.
  bindText(index, &text, SQLITE_STATIC);
}

// The pointer goes to the caller's own string inside the optional, so that string must stay alive
// and unchanged while it is bound.
void Statement::bindLasting(int index, const std::optional<std::string>& text) {
  bindText(index, text ? &*text : nullptr, SQLITE_STATIC);
}

void Statement::bind(int index, double value) {
  noteBind(sqlite3_bind_double(mHandle.get(), index, value));
}

void Statement::bind(int index, std::int64_t value) {
  noteBind(sqlite3_bind_int64(mHandle.get(), index, value));
}

// True means a row is ready for the column readers, false that the statement is done. After a
// failed bind nothing is executed.
Result<bool> Statement::step() {
  if (mBindError != SQLITE_OK) {
    return Status::Error(sqlite3_errstr(mBindError));
  }
  const int code = sqlite3_step(mHandle.get());
  if (code == SQLITE_ROW || code == SQLITE_DONE) {
    return code == SQLITE_ROW;
  }
  return Status::Error(sqlite3_errmsg(sqlite3_db_handle(mHandle.get())));
}

Status Statement::run() {
  const Result<bool> stepped = step();
  // The reset makes the statement ready to run again but keeps its bound values. Its return code
  // would only repeat the step's error, which `stepped` already holds.
  sqlite3_reset(mHandle.get());
  mBindError = SQLITE_OK;
  return stepped.status();
}

std::int64_t Statement::integer(int column) const {
  return sqlite3_column_int64(mHandle.get(), column);
}

double Statement::real(int column) const {
  return sqlite3_column_double(mHandle.get(), column);
}

std::string Statement::text(int column) const {
  // The text is fetched before its size, as the fetch may convert the value and so change the byte
  // count. SQL NULL reads as an empty string.
  const auto* text = sqlite3_column_text(mHandle.get(), column);
  const int bytes = sqlite3_column_bytes(mHandle.get(), column);
  return text == nullptr ? std::string() : std::string(reinterpret_cast<const char*>(text), bytes);
}

Result<Database> Database::open(const std::string& path,
                                Mode mode,
                                std::chrono::milliseconds busyTimeout) {
  sqlite3* connection = nullptr;
  // A connection is used by one thread at a time: SQLite need not lock it
  // on every call.
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX |
                    (mode == Mode::kCreateIfMissing ? SQLITE_OPEN_CREATE : 0);
  const int code = sqlite3_open_v2(path.c_str(), &connection, flags, nullptr);
  // Even a failed open hands out a connection, which holds the message.
  Database database(connection);
  if (code != SQLITE_OK) {
    return Status::Error(connection == nullptr ? sqlite3_errstr(code) : database.lastError());
  }
  sqlite3_busy_timeout(connection, static_cast<int>(busyTimeout.count()));
  return database;
}

Status Database::execute(const char* sql) {
  if (sqlite3_exec(mHandle.get(), sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    return Status::Error(lastError());
  }
  return {};
}

Result<Statement> Database::prepare(const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(mHandle.get(), sql, -1, &statement, nullptr) != SQLITE_OK) {
    return Status::Error(lastError());
  }
  return Statement(statement);
}

Result<std::int64_t> Database::integer(const char* sql) {
  auto statement = prepare(sql);
  if (!statement.ok()) {
    return statement.status();
  }
  const Result<bool> row = statement.value().step();
  if (!row.ok()) {
    return row.status();
  }
  // Only the first row's first column counts; a query without rows gives 0.
  return row.value() ? statement.value().integer(0) : 0;
}

// A write transaction takes the write lock here, so waiting for another writer happens before any
// work is done. A deferred one takes no lock until its first statement needs it.
Result<Transaction> Transaction::begin(Database& database, Kind kind) {
  const Status begun =
      database.execute(kind == Kind::kWrite ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
  if (!begun.ok()) {
    return begun;
  }
  return Transaction(database);
}

Transaction::Transaction(Transaction&& other) noexcept
    : mDatabase(std::exchange(other.mDatabase, nullptr)) {}

Transaction::~Transaction() {
  if (mDatabase != nullptr) {
    // Nothing of the transaction is kept; a rollback that fails leaves
    // SQLite to roll back from its journal at the next open.
    static_cast<void>(mDatabase->execute("ROLLBACK"));
  }
}

Status Transaction::commit() {
  // Cleared first so that the destructor does not roll back as well; commit() can therefore be
  // called only once.
  Database* database = std::exchange(mDatabase, nullptr);
  const Status committed = database->execute("COMMIT");
  if (!committed.ok()) {
    // A failed COMMIT, such as on a busy database, can leave the transaction open, so it is ended
    // here.
    static_cast<void>(database->execute("ROLLBACK"));
  }
  return committed;
}

}  // namespace zelk::host::colour::history
