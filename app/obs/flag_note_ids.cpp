/*
 * Reads and writes the chosen note id on a single flag's row, through a row type with one optional
 * column.
 */
#include "app/obs/flag_note_ids.hpp"

#include "base/try.hpp"
#include "sqlite/db.hpp"
#include "sqlite/row.hpp"

namespace montaro::obs {
namespace {

struct ChosenNoteId {
  std::optional<std::string> id;
};
constexpr auto sqlite_row(const ChosenNoteId*) {
  return sqlite::row<ChosenNoteId>("ChosenNoteId",
                                   sqlite::column("chosen_note_id", &ChosenNoteId::id));
}

}  // namespace

base::Result<std::optional<std::string>> chosen_flag_note_id(sqlite::Db& db, std::int64_t flag) {
  MONTARO_TRY(auto row, sqlite::query_row<ChosenNoteId>(
                            db, "SELECT chosen_note_id FROM obs_flags WHERE id = ?1", flag));
  // A missing flag and a flag without a chosen id both answer an empty optional; only a failed
  // query is an error.
  if (!row) return std::optional<std::string>();
  return std::move(row->id);
}

base::Status save_chosen_flag_note_id(sqlite::Db& db, std::int64_t flag, std::string_view note_id) {
  return db.run("UPDATE obs_flags SET chosen_note_id = ?2 WHERE id = ?1", flag, note_id);
}

}  // namespace montaro::obs
