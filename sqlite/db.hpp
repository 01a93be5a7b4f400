#pragma once
// A thin owner of one SQLite connection, its prepared statements and its transactions. Every
// failure comes back as an Error carrying SQLite's own message.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/bytes.hpp"
#include "base/error.hpp"
#include "base/try.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace montaro::sqlite {

class Statement;

class Db {
 public:
  struct Options {
    bool create = true;  // make the file when it is missing
    bool read_only = false;
    int busy_timeout_ms = 5000;  // how long a lock held by another process is waited for
    bool wal = false;            // switch the file to write-ahead logging
    bool foreign_keys = false;   // enforce REFERENCES clauses on this connection
    // A file from another PC or program: its schema is not trusted (no unsafe functions from
    // it, no views, no writable schema, no extensions) and no value may be longer than this.
    // Zero leaves the connection as SQLite makes it.
    int hostile_length_limit = 0;
  };

  // Opens the file through a "file:" URI, without SQLite's own mutex: callers serialise every use.
  static base::Result<Db> open(const std::filesystem::path& file, Options options);
  static base::Result<Db> open(const std::filesystem::path& file) { return open(file, Options{}); }
  // A read-only connection to a copy of a database file's bytes, held in memory; `create`,
  // `read_only` and `wal` don't apply.
  static base::Result<Db> deserialize(std::span<const std::uint8_t> bytes, Options options);

  Db() = default;
  ~Db();
  Db(Db&& other) noexcept;
  Db& operator=(Db&& other) noexcept;
  Db(const Db&) = delete;
  Db& operator=(const Db&) = delete;

  bool is_open() const { return handle_ != nullptr; }

  // Runs one or more statements as a batch; for SQL without parameters or results.
  base::Status exec(std::string_view sql);
  base::Result<Statement> prepare(std::string_view sql);
  // One statement with the values bound to ?1, ?2, ... in order, ready to step.
  template <class... Values>
  base::Result<Statement> query(std::string_view sql, const Values&... values);
  // The same, run to its end, for statements that return no rows.
  template <class... Values>
  base::Status run(std::string_view sql, const Values&... values);

  // The one integer a statement such as "PRAGMA user_version" answers.
  base::Result<std::int64_t> query_int(std::string_view sql);

  bool autocommit() const;
  std::int64_t last_insert_rowid() const;
  std::int64_t changes() const;

  // The connection's latest error message, for errors the caller builds itself.
  std::string last_error() const;
  sqlite3* handle() const { return handle_; }

 private:
  explicit Db(sqlite3* handle) : handle_(handle) {}
  base::Status distrust(int length_limit);
  sqlite3* handle_ = nullptr;
};

// A prepared statement. Parameters are numbered from 1, columns from 0, as in SQLite. Column reads
// are strict: a value of another storage class is an error, never a silent conversion.
class Statement {
 public:
  ~Statement();
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  base::Status bind(int index, std::int64_t value);
  base::Status bind(int index, int value) { return bind(index, static_cast<std::int64_t>(value)); }
  base::Status bind(int index, double value);
  base::Status bind(int index, std::string_view text);
  base::Status bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  base::Status bind(int index, const std::string& text) {
    return bind(index, std::string_view(text));
  }
  base::Status bind_blob(int index, std::span<const std::uint8_t> bytes);
  base::Status bind_null(int index);
  template <class T>
  base::Status bind(int index, const std::optional<T>& value) {
    return value ? bind(index, *value) : bind_null(index);
  }
  // Binds the values to ?1, ?2, ... in order; stops at the first that fails.
  template <class... Values>
  base::Status bind_all(const Values&... values);

  // True when a row is ready, false when the statement has run to its end.
  base::Result<bool> step();
  // Steps to the end, for statements that return no rows.
  base::Status run();
  // Makes the statement ready to run again; bindings are kept.
  void reset();

  int column_count() const;
  bool is_null(int column) const;
  base::Result<std::int64_t> column_int(int column) const;
  base::Result<double> column_double(int column) const;  // REAL only
  base::Result<std::string> column_text(int column) const;
  base::Result<base::Bytes> column_blob(int column) const;
  // The same reads where SQL NULL is allowed and reads as none.
  base::Result<std::optional<std::int64_t>> column_optional_int(int column) const;
  base::Result<std::optional<std::string>> column_optional_text(int column) const;

 private:
  friend class Db;
  Statement(sqlite3* db, sqlite3_stmt* handle) : db_(db), handle_(handle) {}
  base::Status check_type(int column, int expected, std::string_view name) const;
  sqlite3* db_ = nullptr;
  sqlite3_stmt* handle_ = nullptr;
};

// Begun now; rolled back at the end of scope unless committed.
class Transaction {
 public:
  enum class Lock {
    deferred,   // locks are taken as the statements inside need them
    immediate,  // the write lock is taken at once, waiting out the busy timeout, so a write
                // later inside never fails as busy
  };
  static base::Result<Transaction> begin(Db& db, Lock lock = Lock::deferred);
  ~Transaction();
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // On failure the transaction is rolled back when SQLite left it open.
  base::Status commit();
  void rollback();

 private:
  explicit Transaction(Db& db) : db_(&db) {}
  Db* db_;
};

template <class... Values>
base::Status Statement::bind_all(const Values&... values) {
  base::Status status;
  [[maybe_unused]] int index = 0;
  (void)((status = bind(++index, values)) && ...);
  return status;
}

template <class... Values>
base::Result<Statement> Db::query(std::string_view sql, const Values&... values) {
  auto statement = prepare(sql);
  if (!statement) return statement;
  MONTARO_TRY_VOID(statement->bind_all(values...));
  return statement;
}

template <class... Values>
base::Status Db::run(std::string_view sql, const Values&... values) {
  MONTARO_TRY(auto statement, query(sql, values...));
  return statement.run();
}

// The "file:" URI of a path, percent-encoded so no character of the path is read as URI syntax.
std::string sqlite_file_uri(const std::filesystem::path& file);

}  // namespace montaro::sqlite
