/*
 * Wraps SQLite's C calls in move-only owners and turns their result codes into base errors. A Db
 * opens or deserialises a connection and prepares Statements, which keep the raw connection
 * pointer to fetch error text, while a Transaction points at the Db object itself. A statement is
 * bound, stepped, and read column by column while a row is current; it needs a reset before it is
 * bound again. Error text belongs to the connection, so it is read straight after the failing
 * call, before another call can replace it.
 */
#include "sqlite/db.hpp"

#include <sqlite3.h>

#include <cstring>
#include <utility>

#include "base/percent.hpp"
#include "base/try.hpp"
#include "sqlite/db_error.hpp"

namespace montaro::sqlite {
namespace {

base::Error sqlite_error(sqlite3* db) {
  // SQLite leaves the handle null when it can't allocate the connection, so there is no object to
  // ask for a message.
  if (db == nullptr) return base::Error("out of memory");
  return base::Error(sqlite3_errmsg(db), db_error_code(sqlite3_extended_errcode(db)));
}

const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER:
      return "integer";
    case SQLITE_FLOAT:
      return "real";
    case SQLITE_TEXT:
      return "text";
    case SQLITE_BLOB:
      return "blob";
    // SQLite has five storage classes, so what remains here is NULL.
    default:
      return "null";
  }
}

}  // namespace

std::string sqlite_file_uri(const std::filesystem::path& file) {
  std::error_code ec;
  // On failure the path is used as given. The slash is exempt from encoding so the folders stay
  // separate: "/a b/%?#" becomes "file:/a%20b/%25%3F%23".
  auto absolute = std::filesystem::absolute(file, ec);
  if (ec) absolute = file;
  return "file:" + base::percent_encode(absolute.string(), "/");
}

// --- Db ------------------------------------------------------------------------------------------

base::Result<Db> Db::open(const std::filesystem::path& file, Options options) {
  int flags = SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  if (options.read_only) {
    flags |= SQLITE_OPEN_READONLY;
  } else {
    flags |= SQLITE_OPEN_READWRITE;
    if (options.create) flags |= SQLITE_OPEN_CREATE;
  }
  sqlite3* handle = nullptr;
  const int rc = sqlite3_open_v2(sqlite_file_uri(file).c_str(), &handle, flags, nullptr);
  Db db(handle);  // closes the handle on every path below
  // A failed open usually still yields a handle, and the reason is read from it before db closes
  // it.
  if (rc != SQLITE_OK) return base::fail(sqlite_error(handle));
  sqlite3_extended_result_codes(handle, 1);
  // Comes before the first SQL on this connection, so the restrictions already hold when the
  // file's schema is read.
  if (options.hostile_length_limit > 0) {
    MONTARO_TRY_VOID(db.distrust(options.hostile_length_limit));
  }
  if (sqlite3_busy_timeout(handle, options.busy_timeout_ms) != SQLITE_OK) {
    return base::fail(sqlite_error(handle));
  }
  // Set after the busy timeout, so a switch to WAL waits out another connection's lock.
  if (options.wal) {
    MONTARO_TRY_VOID(db.exec("PRAGMA journal_mode = WAL"));
  }
  if (options.foreign_keys) {
    MONTARO_TRY_VOID(db.exec("PRAGMA foreign_keys = ON"));
  }
  return db;
}

base::Status Db::distrust(int length_limit) {
  // Each option is paired with the value it must have afterwards.
  const std::pair<int, int> switches[] = {
      {SQLITE_DBCONFIG_DEFENSIVE, 1},
      {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
      {SQLITE_DBCONFIG_ENABLE_VIEW, 0},
      {SQLITE_DBCONFIG_ENABLE_TRIGGER, 0},
      {SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0},
  };
  for (const auto& [option, value] : switches) {
    // SQLite writes the resulting setting here. Starting at -1, which is neither 0 nor 1, makes an
    // unwritten answer count as a mismatch, so the open fails rather than going on without a
    // switch.
    int now = -1;
    if (sqlite3_db_config(handle_, option, value, &now) != SQLITE_OK || now != value) {
      return base::fail(sqlite_error(handle_).context("the database can't be opened safely"));
    }
  }
  // Bounds the bytes of a single string, blob or row; a larger one makes the statement fail.
  sqlite3_limit(handle_, SQLITE_LIMIT_LENGTH, length_limit);
  return {};
}

base::Result<Db> Db::deserialize(std::span<const std::uint8_t> bytes, Options options) {
  sqlite3* handle = nullptr;
  const int rc =
      sqlite3_open_v2(":memory:", &handle,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_MEMORY | SQLITE_OPEN_NOMUTEX, nullptr);
  Db db(handle);
  if (rc != SQLITE_OK) return base::fail(sqlite_error(handle));
  sqlite3_extended_result_codes(handle, 1);
  // Applied while the database is still empty, before the given bytes are attached.
  if (options.hostile_length_limit > 0) {
    MONTARO_TRY_VOID(db.distrust(options.hostile_length_limit));
  }
  // The buffer must come from SQLite's allocator, because FREEONCLOSE has SQLite free it. A
  // request for 0 bytes returns null, so empty input asks for 1 and null can only mean that memory
  // ran out.
  auto* copy = static_cast<unsigned char*>(sqlite3_malloc64(bytes.empty() ? 1 : bytes.size()));
  if (copy == nullptr) return base::fail("out of memory");
  if (!bytes.empty()) std::memcpy(copy, bytes.data(), bytes.size());
  // SQLite owns the copy from here on, also when it refuses it.
  if (sqlite3_deserialize(handle, "main", copy, static_cast<sqlite3_int64>(bytes.size()),
                          static_cast<sqlite3_int64>(bytes.size()),
                          SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_READONLY) !=
      SQLITE_OK) {
    return base::fail(sqlite_error(handle));
  }
  if (options.foreign_keys) {
    MONTARO_TRY_VOID(db.exec("PRAGMA foreign_keys = ON"));
  }
  return db;
}

Db::~Db() {
  // With statements still unfinalised, close_v2 defers the real close until the last one is gone,
  // so a Statement may outlive its Db.
  if (handle_ != nullptr) sqlite3_close_v2(handle_);
}

Db::Db(Db&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Db& Db::operator=(Db&& other) noexcept {
  // Without this test a self-move would close the handle and then keep the dead pointer.
  if (this != &other) {
    if (handle_ != nullptr) sqlite3_close_v2(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

base::Status Db::exec(std::string_view sql) {
  // sqlite3_exec needs a terminating NUL, which a string_view doesn't promise.
  const std::string text(sql);
  char* message = nullptr;
  // Statements run in turn and stop at the first failure. Outside a transaction the earlier ones
  // keep their effect.
  if (sqlite3_exec(handle_, text.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
    base::Error error(message != nullptr ? message : sqlite3_errmsg(handle_),
                      db_error_code(sqlite3_extended_errcode(handle_)));
    // The message was allocated by SQLite and must go back to it; freeing null does nothing.
    sqlite3_free(message);
    return base::fail(std::move(error));
  }
  return {};
}

base::Result<Statement> Db::prepare(std::string_view sql) {
  sqlite3_stmt* handle = nullptr;
  // The length is passed, so the text needs no terminator. Only the first statement in it is
  // compiled; batches go through exec.
  if (sqlite3_prepare_v2(handle_, sql.data(), static_cast<int>(sql.size()), &handle, nullptr) !=
      SQLITE_OK) {
    sqlite3_finalize(handle);
    return base::fail(sqlite_error(handle_));
  }
  // Blank or comment-only SQL prepares without an error but gives no statement.
  if (handle == nullptr) return base::fail("empty SQL statement");
  return Statement(handle_, handle);
}

base::Result<std::int64_t> Db::query_int(std::string_view sql) {
  MONTARO_TRY(auto statement, prepare(sql));
  // False means the query ended without a row. The read is strict, so a sum over no rows, which is
  // NULL, fails too.
  MONTARO_TRY(auto row, statement.step());
  if (!row) return base::fail("the query returned no row");
  return statement.column_int(0);
}

// False while an explicit transaction is open, which is how Transaction learns whether there is
// anything to roll back.
bool Db::autocommit() const { return sqlite3_get_autocommit(handle_) != 0; }
std::int64_t Db::last_insert_rowid() const { return sqlite3_last_insert_rowid(handle_); }
std::int64_t Db::changes() const { return sqlite3_changes64(handle_); }
std::string Db::last_error() const { return sqlite3_errmsg(handle_); }

// --- Statement -----------------------------------------------------------------------------------

Statement::~Statement() { sqlite3_finalize(handle_); }

// The null handle marks the moved-from statement as empty; finalising null does nothing.
Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), handle_(std::exchange(other.handle_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(handle_);
    db_ = other.db_;
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

namespace {
// Call it directly on the result of a bind, since the error is taken from the connection's latest
// failure.
base::Status bound(int rc, sqlite3* db) {
  if (rc != SQLITE_OK) return base::fail(sqlite_error(db));
  return {};
}
}  // namespace

// As with the other binds, SQLite refuses this on a statement that has been stepped and not reset.
base::Status Statement::bind(int index, std::int64_t value) {
  return bound(sqlite3_bind_int64(handle_, index, value), db_);
}

base::Status Statement::bind(int index, double value) {
  return bound(sqlite3_bind_double(handle_, index, value), db_);
}

base::Status Statement::bind(int index, std::string_view text) {
  // SQLITE_TRANSIENT makes SQLite copy the text during the call, so the caller's buffer may go
  // away afterwards. The explicit size keeps embedded NULs.
  return bound(
      sqlite3_bind_text64(handle_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8),
      db_);
}

base::Status Statement::bind_blob(int index, std::span<const std::uint8_t> bytes) {
  // A zero-length blob must stay a blob, not become NULL.
  if (bytes.empty()) return bound(sqlite3_bind_zeroblob(handle_, index, 0), db_);
  return bound(sqlite3_bind_blob64(handle_, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT),
               db_);
}

base::Status Statement::bind_null(int index) {
  return bound(sqlite3_bind_null(handle_, index), db_);
}

base::Result<bool> Statement::step() {
  const int rc = sqlite3_step(handle_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  // The error is captured before the reset, and the reset leaves the statement ready for another
  // try.
  base::Error failure = sqlite_error(db_);
  sqlite3_reset(handle_);
  return base::fail(std::move(failure));
}

base::Status Statement::run() {
  for (;;) {
    MONTARO_TRY(auto row, step());
    if (!row) return {};
  }
}

// The result is dropped because it only repeats the failure of the last step, which step has
// already reported.
void Statement::reset() { sqlite3_reset(handle_); }

int Statement::column_count() const { return sqlite3_column_count(handle_); }

bool Statement::is_null(int column) const {
  return sqlite3_column_type(handle_, column) == SQLITE_NULL;
}

base::Status Statement::check_type(int column, int expected, std::string_view name) const {
  // SQLite leaves the type of an out-of-range column undefined, so the index is checked first.
  if (column < 0 || column >= column_count()) {
    return base::fail(base::Error("column " + std::to_string(column) + " is out of range",
                                  DbError::column_count));
  }
  // The class of the value in this row, not the column's declared type: one column can pass in one
  // row and fail in the next.
  const int actual = sqlite3_column_type(handle_, column);
  if (actual != expected) {
    return base::fail(base::Error("column " + std::string(sqlite3_column_name(handle_, column)) +
                                      " holds " + storage_class_name(actual) + ", expected " +
                                      std::string(name),
                                  DbError::column_type));
  }
  return {};
}

base::Result<std::int64_t> Statement::column_int(int column) const {
  MONTARO_TRY_VOID(check_type(column, SQLITE_INTEGER, "integer"));
  return static_cast<std::int64_t>(sqlite3_column_int64(handle_, column));
}

base::Result<double> Statement::column_double(int column) const {
  MONTARO_TRY_VOID(check_type(column, SQLITE_FLOAT, "real"));
  return sqlite3_column_double(handle_, column);
}

base::Result<std::string> Statement::column_text(int column) const {
  MONTARO_TRY_VOID(check_type(column, SQLITE_TEXT, "text"));
  const auto* text = sqlite3_column_text(handle_, column);
  // Asked after the text, because fetching the text may convert it and change its length.
  const int size = sqlite3_column_bytes(handle_, column);
  return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

base::Result<base::Bytes> Statement::column_blob(int column) const {
  MONTARO_TRY_VOID(check_type(column, SQLITE_BLOB, "blob"));
  const auto* data = static_cast<const std::uint8_t*>(sqlite3_column_blob(handle_, column));
  const int size = sqlite3_column_bytes(handle_, column);
  // SQLite returns null for a zero-length blob.
  if (data == nullptr) return base::Bytes{};
  return base::Bytes(data, data + size);
}

base::Result<std::optional<std::int64_t>> Statement::column_optional_int(int column) const {
  // An out-of-range index skips this branch and gets its error from column_int, instead of passing
  // for NULL.
  if (column >= 0 && column < column_count() && is_null(column)) {
    return std::optional<std::int64_t>();
  }
  MONTARO_TRY(auto value, column_int(column));
  return std::optional<std::int64_t>(value);
}

base::Result<std::optional<std::string>> Statement::column_optional_text(int column) const {
  if (column >= 0 && column < column_count() && is_null(column)) {
    return std::optional<std::string>();
  }
  MONTARO_TRY(auto value, column_text(column));
  return std::optional<std::string>(std::move(value));
}

// --- Transaction ---------------------------------------------------------------------------------

base::Result<Transaction> Transaction::begin(Db& db, Lock lock) {
  // The Transaction keeps the address of the Db, so the Db must not be moved or destroyed before
  // it ends.
  const char* sql = lock == Lock::immediate ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED";
  MONTARO_TRY_VOID(db.exec(sql));
  return Transaction(db);
}

Transaction::~Transaction() { rollback(); }

Transaction::Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

base::Status Transaction::commit() {
  // Cleared before COMMIT runs, so the transaction counts as ended whatever the outcome: a second
  // commit fails and the destructor does nothing.
  Db* db = std::exchange(db_, nullptr);
  if (db == nullptr) return base::fail("the transaction has already ended");
  auto ok = db->exec("COMMIT");
  // A failed COMMIT can leave the transaction open (for example when busy); never leave it so.
  if (!ok && !db->autocommit()) (void)db->exec("ROLLBACK");
  return ok;
}

void Transaction::rollback() {
  Db* db = std::exchange(db_, nullptr);
  // Some failures make SQLite roll back by itself, and a ROLLBACK would then be an error. Its
  // result is dropped because the destructor has nobody to report to.
  if (db != nullptr && !db->autocommit()) (void)db->exec("ROLLBACK");
}

}  // namespace montaro::sqlite
