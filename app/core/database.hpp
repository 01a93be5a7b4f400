#pragma once
// The local database `montaro.db`: how it is opened and brought up to the current schema.

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string_view>

#include "app/core/secrets.hpp"
#include "sqlite/db.hpp"

namespace montaro::core {

inline constexpr int k_schema_version = 22;

struct Migration {
  int version;           // the user_version it leaves behind
  std::string_view sql;  // one batch, run inside the migration's transaction
};

// Every migration, in order: migrations()[n - 1] makes version n.
std::span<const Migration> migrations();

// Named points inside one migration's transaction where tests can make it fail.
enum class MigrationPoint {
  after_batch,    // its statements ran
  after_version,  // user_version was set
  at_commit,      // instead of a successful COMMIT
};

struct MigrationHooks {
  // Called at each point of each migration; an error fails the migration there.
  std::function<base::Status(int version, MigrationPoint point)> at;
};

// Runs the migrations after user_version up to `target`, each in its own transaction. A database
// at `target` or later is left as it is.
base::Status migrate(sqlite::Db& db, int target = k_schema_version, const MigrationHooks& hooks = {});

// Opens (creating when missing) the file, switches it to WAL and migrates it. Every error names
// the file; the file is never removed or replaced.
base::Result<sqlite::Db> open_database(const std::filesystem::path& file, const MigrationHooks& hooks = {});

// The application's one connection: the SQLite handle with the protection its secret values use.
struct Database {
  sqlite::Db db;
  std::shared_ptr<const SecretProtector> secrets;
};

}  // namespace montaro::core
