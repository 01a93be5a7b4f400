/*
 * Wraps a SQLite connection, its prepared statements and its transactions in objects that release
 * them on destruction. A connection comes from `open`, which reports failure as a result; after
 * that, failing calls throw `Fault` with SQLite's message. A query goes from `prepare` through the
 * binds to `step`, and columns are read while a row is current. Statements and transactions only
 * borrow the connection, so they must end before it does.
 */
#include "service/sqlite.hpp"

#include <sqlite3.h>

#include <utility>

namespace montaro::service {

base::Result<Db> Db::open(const std::filesystem::path& file) {
  sqlite3* handle = nullptr;
  // NOMUTEX turns off SQLite's own locking of the connection, so two threads must not use it at
  // the same time.
  int rc =
      sqlite3_open_v2(file.c_str(), &handle,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc != SQLITE_OK) {
    // A failed open usually still hands back a handle that holds the message, so the text is
    // copied before the close.
    std::string why = handle ? sqlite3_errmsg(handle) : sqlite3_errstr(rc);
    sqlite3_close(handle);
    return base::fail(base::Error("can't open the database " + file.string()).caused_by(why));
  }
  // `db` owns the handle from here on, so the failure return below closes it too.
  Db db(handle);
  try {
    sqlite3_busy_timeout(handle, 5000);
    db.exec("PRAGMA journal_mode = WAL");
    // Off by default and set per connection; ON DELETE CASCADE does nothing without it.
    db.exec("PRAGMA foreign_keys = ON");
  } catch (const Fault& fault) {
    return base::fail(
        base::Error("can't set up the database " + file.string()).caused_by(fault.what()));
  }
  return db;
}

Db::Db(Db&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Db& Db::operator=(Db&& other) noexcept {
  // Assigning to itself would otherwise keep a handle that was just closed.
  if (this != &other) {
    sqlite3_close(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

Db::~Db() { sqlite3_close(handle_); }

void Db::exec(const char* sql) {
  char* message = nullptr;
  if (sqlite3_exec(handle_, sql, nullptr, nullptr, &message) != SQLITE_OK) {
    std::string why = message ? message : sqlite3_errmsg(handle_);
    sqlite3_free(message);
    throw Fault(why);
  }
}

Statement Db::prepare(std::string_view sql) {
  sqlite3_stmt* handle = nullptr;
  if (sqlite3_prepare_v2(handle_, sql.data(), static_cast<int>(sql.size()), &handle, nullptr) !=
      SQLITE_OK) {
    throw Fault(sqlite3_errmsg(handle_));
  }
  return Statement(handle_, handle);
}

std::int64_t Db::last_insert_id() const { return sqlite3_last_insert_rowid(handle_); }
int Db::changes() const { return sqlite3_changes(handle_); }

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), handle_(std::exchange(other.handle_, nullptr)) {}

Statement::~Statement() { sqlite3_finalize(handle_); }

void Statement::fault(const char* what) const {
  throw Fault(std::string(what) + ": " + sqlite3_errmsg(db_));
}

Statement& Statement::bind(int index, std::int64_t value) {
  if (sqlite3_bind_int64(handle_, index, value) != SQLITE_OK) fault("bind");
  return *this;
}

Statement& Statement::bind(int index, std::string_view value) {
  // SQLITE_TRANSIENT makes SQLite copy the text, so the view need not outlive the call.
  if (sqlite3_bind_text(handle_, index, value.data(), static_cast<int>(value.size()),
                        SQLITE_TRANSIENT) != SQLITE_OK) {
    fault("bind");
  }
  return *this;
}

Statement& Statement::bind_optional(int index, const std::optional<std::string>& value) {
  return value ? bind(index, std::string_view(*value)) : bind_null(index);
}

Statement& Statement::bind_null(int index) {
  if (sqlite3_bind_null(handle_, index) != SQLITE_OK) fault("bind");
  return *this;
}

bool Statement::step() {
  int rc = sqlite3_step(handle_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  fault("step");
}

void Statement::run() {
  while (step()) {
  }
}

std::int64_t Statement::int_at(int column) const { return sqlite3_column_int64(handle_, column); }

std::string Statement::text_at(int column) const {
  // The text is fetched before its length, because the conversion to text can change the byte
  // count.
  const auto* text = sqlite3_column_text(handle_, column);
  if (text == nullptr) return {};
  return {reinterpret_cast<const char*>(text),
          static_cast<std::size_t>(sqlite3_column_bytes(handle_, column))};
}

std::optional<std::string> Statement::optional_text_at(int column) const {
  // Asked before the text is read: SQLite leaves the type undefined after a conversion.
  if (sqlite3_column_type(handle_, column) == SQLITE_NULL) return std::nullopt;
  return text_at(column);
}

Transaction::Transaction(Db& db) : db_(db) { db_.exec("BEGIN IMMEDIATE"); }

Transaction::~Transaction() {
  if (!done_) {
    try {
      db_.exec("ROLLBACK");
    } catch (const Fault&) {
      // Nothing more can be done; SQLite rolls back on its own when the statement failed.
    }
  }
}

void Transaction::commit() {
  db_.exec("COMMIT");
  // Set only after COMMIT worked; if it throws, the destructor still rolls back.
  done_ = true;
}

}  // namespace montaro::service
