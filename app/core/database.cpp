/*
 * Opens the local database file and moves its schema forward by running the pending migrations.
 * open_database reads user_version first and goes on to migrate only when the number is below
 * k_schema_version. migrate then takes each batch through run_migration, which puts the SQL and
 * the new version number into one transaction. A failure therefore leaves the file at the last
 * completed version, and the next open resumes from there.
 */
#include "app/core/database.hpp"

#include <string>

#include "base/log.hpp"
#include "base/try.hpp"

namespace montaro::core {
namespace {

base::Status at_point(const MigrationHooks& hooks, int version, MigrationPoint point) {
  if (!hooks.at) return {};
  return hooks.at(version, point);
}

base::Status run_migration(sqlite::Db& db, const Migration& migration,
                           const MigrationHooks& hooks) {
  MONTARO_TRY(auto transaction, sqlite::Transaction::begin(db));
  // Any early return rolls the transaction back.
  if (auto ok = db.exec(migration.sql); !ok) return ok;
  if (auto ok = at_point(hooks, migration.version, MigrationPoint::after_batch); !ok) return ok;
  if (auto ok = db.exec("PRAGMA user_version = " + std::to_string(migration.version)); !ok) {
    return ok;
  }
  if (auto ok = at_point(hooks, migration.version, MigrationPoint::after_version); !ok) return ok;
  if (auto ok = at_point(hooks, migration.version, MigrationPoint::at_commit); !ok) {
    // The hook's error takes the place of a failed COMMIT, so the work is undone before returning.
    transaction.rollback();
    return ok;
  }
  return transaction.commit();
}

}  // namespace

base::Status migrate(sqlite::Db& db, int target, const MigrationHooks& hooks) {
  auto version = db.query_int("PRAGMA user_version");
  if (!version)
    return base::fail(std::move(version).error().context("can't read the schema version"));
  for (const Migration& migration : migrations()) {
    // With user_version 6 and target 14, versions 7 to 14 run, in the order the list holds them.
    if (migration.version <= *version || migration.version > target) continue;
    if (auto ok = run_migration(db, migration, hooks); !ok) {
      return base::fail(std::move(ok).error().context(
          "migration " + std::to_string(migration.version) + " failed"));
    }
  }
  return {};
}

base::Result<sqlite::Db> open_database(const std::filesystem::path& file,
                                       const MigrationHooks& hooks) {
  const std::string what = "The database " + file.string() + " could not be opened";
  // The mode SQLite reports back is not examined: a file it can't switch stays usable.
  auto db = sqlite::Db::open(file, {.wal = true});
  if (!db) return base::fail(std::move(db).error().context(what));
  auto version = db->query_int("PRAGMA user_version");
  if (!version) return base::fail(std::move(version).error().context(what));
  // A file from a later program, say version 25, also leaves here without being migrated.
  if (*version >= k_schema_version) return db;
  if (auto ok = migrate(*db, k_schema_version, hooks); !ok) {
    base::log_error("db", "Migrating " + file.string() + " failed: " + ok.error().full_text());
    return base::fail(std::move(ok).error().context("The database " + file.string() +
                                                    " could not be brought up to date"));
  }
  return db;
}

}  // namespace montaro::core
