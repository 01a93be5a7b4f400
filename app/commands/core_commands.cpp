/*
 * Joins the command groups to one dispatcher and holds two helpers for their handlers. The program
 * calls add_core_commands with the shared services; groups that need them receive the pointer, the
 * others just the dispatcher. Once registered, handlers are reached through the dispatcher, and
 * this code takes no further part in a call. The helpers announce an account change to the page
 * and write a line to the activity list.
 */
#include "app/commands/core_commands.hpp"

#include "app/commands/detail/core_commands.hpp"
#include "app/core/activity.hpp"
#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "json/writer.hpp"

namespace montaro::commands {

// A new group needs its line here, or its commands are declared in the table without a handler
// from this library. Each call that is given `shared` passes the same object, so hooks set in it
// serve all those groups alike.
void add_core_commands(Dispatcher& dispatcher, std::shared_ptr<const CoreServices> shared) {
  detail::add_app_status_commands(dispatcher);
  detail::add_sign_in_commands(dispatcher, shared);
  detail::add_workspace_commands(dispatcher, shared);
  detail::add_connection_commands(dispatcher, shared);
  detail::add_support_commands(dispatcher, shared);
  detail::add_dispatcher_commands(dispatcher, shared);
  detail::add_two_factor_commands(dispatcher, shared);
  detail::add_e2e_commands(dispatcher, shared);
  detail::add_recovery_commands(dispatcher, shared);
  detail::add_invite_commands(dispatcher);
  detail::add_share_commands(dispatcher, shared);
  detail::add_workspace_share_commands(dispatcher);
  detail::add_share_move_commands(dispatcher, shared);
  detail::add_place_commands(dispatcher);
  detail::add_storage_commands(dispatcher);
  detail::add_offload_commands(dispatcher);
  detail::add_resolve_commands(dispatcher);
  detail::add_resolve_file_commands(dispatcher);
  detail::add_project_folder_commands(dispatcher, shared);
  detail::add_project_lock_commands(dispatcher);
  detail::add_check_in_commands(dispatcher);
  detail::add_version_commands(dispatcher);
  detail::add_discard_commands(dispatcher);
  detail::add_open_project_commands(dispatcher);
  detail::add_start_project_commands(dispatcher);
  detail::add_project_folder_move_commands(dispatcher, shared);
  detail::add_added_files_commands(dispatcher, shared);
  detail::add_pull_commands(dispatcher, shared);
  detail::add_locate_folder_commands(dispatcher, shared);
  detail::add_holdings_commands(dispatcher);
  detail::add_access_edit_commands(dispatcher, shared);
  detail::add_access_commands(dispatcher);
  detail::add_structure_change_commands(dispatcher, shared);
  detail::add_structure_commands(dispatcher);
  detail::add_structure_delete_commands(dispatcher, shared);
  detail::add_structure_move_commands(dispatcher, shared);
  detail::add_media_commands(dispatcher);
  detail::add_preview_commands(dispatcher);
  detail::add_review_cache_commands(dispatcher);
  detail::add_transcript_model_commands(dispatcher);
  detail::add_review_commands(dispatcher);
  detail::add_review_window_commands(dispatcher);
  detail::add_player_commands(dispatcher);
  detail::add_tag_commands(dispatcher);
  detail::add_artifact_commands(dispatcher);
  detail::add_explorer_commands(dispatcher);
  detail::add_asset_commands(dispatcher);
  detail::add_drag_commands(dispatcher);
  detail::add_note_commands(dispatcher);
  detail::add_marker_commands(dispatcher);
  detail::add_review_note_commands(dispatcher);
  detail::add_subtitle_commands(dispatcher);
  detail::add_lookup_transcript_commands(dispatcher);
  detail::add_lookup_settings_commands(dispatcher);
  detail::add_obs_stream_commands(dispatcher);
  detail::add_obs_flag_commands(dispatcher);
  detail::add_obs_commands(dispatcher);
  detail::add_prefs_commands(dispatcher);
  detail::add_twitch_commands(dispatcher);
}

namespace detail {

// The payload is the JSON text null: listeners learn that something changed and have to ask for
// the new state themselves. The result is dropped on purpose, so a failed emit doesn't turn the
// command that caused it into an error.
void emit_account_changed(core::AppState& state) {
  (void)state.events().emit("account-changed", "null");
}

void log_activity(const CoreServices& services, core::AppState& state, const std::string& kind,
                  const std::string& text, std::optional<std::int64_t> workspace,
                  std::optional<std::string> project) {
  // A hook replaces the built-in writer and doesn't run beside it; without the early return one
  // event would be logged twice. That return also means `project` is moved from just once.
  if (services.activity.log_activity) {
    services.activity.log_activity(state, kind, text, workspace, std::move(project));
    return;
  }
  core::append_activity(state, kind, text, workspace, std::move(project));
}

}  // namespace detail

}  // namespace montaro::commands
