// Taking back the newest flag of the last 15 minutes, its workspace note first.

#include <fmt/format.h>

#include <variant>

#include "app/core/activity.hpp"
#include "app/core/app.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/session.hpp"
#include "app/core/user_error.hpp"
#include "app/documents/documents.hpp"
#include "app/obs/flag_note_ids.hpp"
#include "app/obs/flag_sentence.hpp"
#include "app/obs/flags.hpp"
#include "app/obs/obs_state.hpp"
#include "app/obs/recordings.hpp"
#include "app/obs/share_for_file.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "base/clock.hpp"
#include "base/try.hpp"

namespace montaro::obs {
namespace {

constexpr std::int64_t k_undo_window_s = 900;

base::Result<std::optional<ObsFlag>> newest_undoable_flag(core::AppState& state) {
  const std::int64_t cutoff = base::unix_seconds(state.services().clock) - k_undo_window_s;
  auto connection = state.lock_database();
  const std::string sql = std::string("SELECT ") + std::string(k_obs_flag_columns) +
                          " FROM obs_flags WHERE created >= ?1 ORDER BY id DESC LIMIT 1";
  MONTARO_TRY(auto statement, connection->db.query(sql, cutoff));
  MONTARO_TRY(auto rows, query_obs_flags(statement));
  if (rows.empty()) return std::optional<ObsFlag>();
  return std::optional<ObsFlag>(std::move(rows.front()));
}

// Removes the note stored under the flag's chosen id, if the workspace holds one. The chosen id
// was kept only once a share held the file, so without a share now there is nothing to reach.
boost::asio::awaitable<base::Status> remove_unrecorded_note(core::App& app, core::AppState& state,
                                                            const ObsFlag& flag) {
  std::optional<std::string> chosen;
  {
    auto connection = state.lock_database();
    MONTARO_CO_TRY(chosen, chosen_flag_note_id(connection->db, flag.id));
  }
  if (!chosen || !flag.file) co_return base::Status();
  auto share = share_for_file(state, *flag.file);
  if (!share) co_return base::Status();
  auto remove_note = [&state, workspace = server::WorkspaceId{share->workspace},
                      id = *chosen]() -> base::Status {
    const server::ApiClient client = server::session_client(state);
    base::Status deleted = documents::delete_workspace_doc(client, workspace, id);
    if (deleted) return deleted;
    // A note never stored under the id leaves nothing to remove.
    MONTARO_TRY(auto held, documents::get_workspace_doc(client, workspace, id));
    if (std::holds_alternative<documents::NoDocument>(held)) return {};
    return deleted;
  };
  co_return co_await runtime::spawn_blocking(app.runtime(), std::move(remove_note));
}

void count_down(std::uint32_t& counter) {
  if (counter > 0) --counter;
}

}  // namespace

boost::asio::awaitable<Sentence> undo_flag(core::App& app) {
  core::AppState& state = *app.state();
  // No flag becomes a note while this one is being decided on and deleted.
  base::AsyncMutex& notes_lock = obs_tables(state).flag_notes_lock;
  co_await notes_lock.async_lock(boost::asio::use_awaitable);
  base::AsyncMutex::Guard held(notes_lock);

  auto candidate = newest_undoable_flag(state);
  if (!candidate) co_return refusal(base::error_text(candidate.error()));
  if (!candidate->has_value()) {
    co_return refusal("Nothing to undo: no flag in the last 15 minutes.");
  }
  const ObsFlag flag = std::move(**candidate);

  if (!flag.note_id) {
    // A note may have been stored under the chosen id while its note_id update was lost.
    auto removed = co_await remove_unrecorded_note(app, state, flag);
    if (!removed)
      co_return refusal("Can't undo: " + core::user_error(state, std::move(removed).error()));
  } else {
    std::optional<ShareFile> share;
    if (flag.file) share = share_for_file(state, *flag.file);
    if (!share) {
      co_return refusal(
          "Can't undo: the recording's folder isn't shared any more. Delete the note in Montaro "
          "instead.");
    }
    auto remove_note = [&state, workspace = share->workspace, id = *flag.note_id] {
      return documents::delete_workspace_doc(server::session_client(state),
                                             server::WorkspaceId{workspace}, id);
    };
    auto removed = co_await runtime::spawn_blocking(app.runtime(), std::move(remove_note));
    if (!removed) {
      co_return refusal("Can't undo: " + core::user_error(state, std::move(removed).error()));
    }
  }

  {
    auto connection = state.lock_database();
    if (auto deleted = connection->db.run("DELETE FROM obs_flags WHERE id = ?1", flag.id);
        !deleted) {
      co_return refusal(base::error_text(deleted.error()));
    }
  }

  update_obs_state(state, [&flag](ObsState& s) {
    // A stream flag whose video has been chosen since counts as a recording flag.
    if (flag.stream_start && !flag.file) {
      count_down(s.flags_this_stream);
    } else if (s.recording) {
      count_down(s.flags_this_recording);
    }
  });
  const std::uint64_t at = flag.at_ms > 0 ? static_cast<std::uint64_t>(flag.at_ms) : 0;
  std::string sentence =
      fmt::format("Removed the last flag: {} at {}", flag.label, format_offset(at));
  update_obs_state(state, [&sentence](ObsState& s) { s.last_flag = sentence; });
  core::log_activity(state, "flag", sentence, std::nullopt, std::nullopt);
  emit_obs_changed(state.events());
  co_return sentence;
}

}  // namespace montaro::obs
