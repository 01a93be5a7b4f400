/*
 * Turns saved flags that have a file but no note yet into review notes in the workspace that
 * shares the file. A run holds flag_notes_lock from reading the waiting flags to the end, and
 * handles them one by one: find the share, build the note, settle its id, store the document, then
 * write the id to the flag's row. The id is kept on the row before the upload, so a repeat after a
 * failure reuses it and doesn't add a second note. Flags that can't be noted yet stay waiting for
 * a later run.
 */
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "app/core/activity.hpp"
#include "app/core/app.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "app/core/session.hpp"
#include "app/core/settings.hpp"
#include "app/documents/documents.hpp"
#include "app/obs/flag_note_ids.hpp"
#include "app/obs/flag_notes.hpp"
#include "app/obs/flag_words.hpp"
#include "app/obs/obs_state.hpp"
#include "app/obs/recordings.hpp"
#include "app/obs/share_for_file.hpp"
#include "app/review/workflow/item_ids.hpp"
#include "app/review/workflow/note_docs.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "base/saturating.hpp"

namespace montaro::obs {
namespace {

// A failed query or read gives an empty list, which the caller treats as nothing waiting.
std::vector<ObsFlag> waiting_flags_with_file(core::AppState& state) {
  auto connection = state.lock_database();
  const std::string sql = std::string("SELECT ") + std::string(k_obs_flag_columns) +
                          " FROM obs_flags WHERE note_id IS NULL AND file IS NOT NULL ORDER BY id";
  auto statement = connection->db.query(sql);
  if (!statement) return {};
  return query_obs_flags(*statement).value_or(std::vector<ObsFlag>());
}

// Needs `flag.file` to be set. The note's id is not filled in here; it is passed to the upload
// separately.
review::Note flag_note(core::AppState& state, const ObsFlag& flag, const ShareFile& share,
                       const std::string& device) {
  review::Note note;
  note.doc_id = "share:" + device + ":" + std::to_string(share.share);
  note.project = share.project;
  note.path = share.path;
  note.name = recording_name(*flag.file);
  // Clamped before the cast, since a negative offset would become a huge unsigned one.
  note.at_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(0, flag.at_ms));
  // Seconds to milliseconds: 1'714'564'800 becomes 1'714'564'800'000, and an overflow stops at the
  // limit.
  note.created_ms = base::saturating_mul(flag.created, std::int64_t{1000});
  note.text = flag.label;
  note.color = flag.color;
  note.kind = "flag";
  note.author = core::get_setting(state, "user_email").value_or("");
  note.done = false;
  return note;
}

// The id an earlier run chose for the flag, else a new one kept on its row before anything is
// stored under it. None, with `stop`, when no id can be made at all.
std::optional<std::string> note_id_for(core::AppState& state, const ObsFlag& flag, bool& stop) {
  {
    auto connection = state.lock_database();
    auto chosen = chosen_flag_note_id(connection->db, flag.id);
    // A failed read skips this flag alone, as `stop` stays false.
    if (!chosen) return std::nullopt;
    if (*chosen) return std::move(*chosen);
  }
  auto made = review::new_item_id(state, review::ItemKind::note);
  if (!made) {
    stop = true;
    return std::nullopt;
  }
  auto connection = state.lock_database();
  // An id that couldn't be kept is dropped: a note stored under it would be unknown to the next
  // run, which would add another.
  if (!save_chosen_flag_note_id(connection->db, flag.id, *made)) return std::nullopt;
  return std::move(*made);
}

}  // namespace

boost::asio::awaitable<base::Status> flags_to_notes(core::App& app) {
  auto state = app.state();
  if (!state) co_return base::Status();
  base::AsyncMutex& lock = obs_tables(*state).flag_notes_lock;
  // Taken before the flags are read, so a run that had to wait doesn't pick up flags the previous
  // one has just noted.
  co_await lock.async_lock(boost::asio::use_awaitable);
  base::AsyncMutex::Guard held(lock);

  const auto device = core::get_setting(*state, "server_device_id");
  if (!device) co_return base::Status();
  const std::vector<ObsFlag> flags = waiting_flags_with_file(*state);
  if (flags.empty()) co_return base::Status();

  std::uint32_t noted = 0;
  for (const ObsFlag& flag : flags) {
    if (!flag.file) continue;
    auto share = share_for_file(*state, *flag.file);
    // No id is chosen for a flag outside the shared folders; it is looked up again in each run.
    if (!share) continue;
    const review::Note note = flag_note(*state, flag, *share, *device);
    bool stop = false;
    auto note_id = note_id_for(*state, flag, stop);
    if (stop) co_return base::Status();
    if (!note_id) continue;
    const std::string scope = core::scope_key(share->project);
    // `note_id` and `scope` are captured by reference, which holds because the loop waits for the
    // upload before either goes out of scope.
    auto put = [client = server::session_client(*state), workspace = share->workspace, &note_id,
                &scope, body = review::note_to_json(note)] {
      return documents::put_workspace_doc(client, server::WorkspaceId(workspace), *note_id, scope,
                                          body);
    };
    auto stored = co_await runtime::spawn_blocking(app.runtime(), std::move(put));
    // The row keeps its chosen id, and the remaining flags are still tried.
    if (!stored) continue;
    {
      auto connection = state->lock_database();
      // A lost update is taken again by a later run, under the chosen id kept on the row.
      (void)connection->db.run("UPDATE obs_flags SET note_id = ?2 WHERE id = ?1", flag.id,
                               *note_id);
    }
    ++noted;
  }

  if (noted > 0) {
    core::log_activity(*state, "flag", flag_count_phrase(noted) + " added to the recording's notes",
                       std::nullopt, std::nullopt);
    emit_obs_changed(state->events());
  }
  co_return base::Status();
}

}  // namespace montaro::obs
