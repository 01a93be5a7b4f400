#pragma once
// The registrations of each group of core commands, and what their handlers share.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/core_services.hpp"
#include "app/commands/dispatcher.hpp"
#include "app/core/app.hpp"
#include "base/debug_quote.hpp"
#include "base/log.hpp"
#include "json/records.hpp"

namespace montaro::commands::detail {

using Services = std::shared_ptr<const CoreServices>;

void add_app_status_commands(Dispatcher& dispatcher);
void add_sign_in_commands(Dispatcher& dispatcher, Services services);
void add_workspace_commands(Dispatcher& dispatcher, Services services);
void add_connection_commands(Dispatcher& dispatcher, Services services);
void add_support_commands(Dispatcher& dispatcher, Services services);
void add_dispatcher_commands(Dispatcher& dispatcher, Services services);
void add_two_factor_commands(Dispatcher& dispatcher, Services services);
void add_e2e_commands(Dispatcher& dispatcher, Services services);
void add_invite_commands(Dispatcher& dispatcher);
void add_workspace_share_commands(Dispatcher& dispatcher);
void add_recovery_commands(Dispatcher& dispatcher, Services services);
void add_share_commands(Dispatcher& dispatcher, Services services);
void add_share_move_commands(Dispatcher& dispatcher, Services services);
void add_place_commands(Dispatcher& dispatcher);
void add_storage_commands(Dispatcher& dispatcher);
void add_offload_commands(Dispatcher& dispatcher);
void add_resolve_commands(Dispatcher& dispatcher);
void add_resolve_file_commands(Dispatcher& dispatcher);
void add_project_folder_commands(Dispatcher& dispatcher, Services services);
void add_project_lock_commands(Dispatcher& dispatcher);
void add_check_in_commands(Dispatcher& dispatcher);
void add_version_commands(Dispatcher& dispatcher);
void add_discard_commands(Dispatcher& dispatcher);
void add_open_project_commands(Dispatcher& dispatcher);
void add_start_project_commands(Dispatcher& dispatcher);
void add_project_folder_move_commands(Dispatcher& dispatcher, Services services);
void add_added_files_commands(Dispatcher& dispatcher, Services services);
void add_pull_commands(Dispatcher& dispatcher, Services services);
void add_locate_folder_commands(Dispatcher& dispatcher, Services services);
void add_holdings_commands(Dispatcher& dispatcher);
void add_access_edit_commands(Dispatcher& dispatcher, Services services);
void add_access_commands(Dispatcher& dispatcher);
void add_structure_change_commands(Dispatcher& dispatcher, Services services);
void add_structure_commands(Dispatcher& dispatcher);
void add_structure_delete_commands(Dispatcher& dispatcher, Services services);
void add_structure_move_commands(Dispatcher& dispatcher, Services services);
void add_media_commands(Dispatcher& dispatcher);
void add_preview_commands(Dispatcher& dispatcher);
void add_review_cache_commands(Dispatcher& dispatcher);
void add_transcript_model_commands(Dispatcher& dispatcher);
void add_review_commands(Dispatcher& dispatcher);
void add_review_window_commands(Dispatcher& dispatcher);
void add_player_commands(Dispatcher& dispatcher);
void add_tag_commands(Dispatcher& dispatcher);
void add_artifact_commands(Dispatcher& dispatcher);
void add_explorer_commands(Dispatcher& dispatcher);
void add_asset_commands(Dispatcher& dispatcher);
void add_drag_commands(Dispatcher& dispatcher);
void add_note_commands(Dispatcher& dispatcher);
void add_marker_commands(Dispatcher& dispatcher);
void add_review_note_commands(Dispatcher& dispatcher);
void add_subtitle_commands(Dispatcher& dispatcher);
void add_lookup_transcript_commands(Dispatcher& dispatcher);
void add_lookup_settings_commands(Dispatcher& dispatcher);
void add_obs_stream_commands(Dispatcher& dispatcher);
void add_obs_flag_commands(Dispatcher& dispatcher);
void add_obs_commands(Dispatcher& dispatcher);
void add_twitch_commands(Dispatcher& dispatcher);
void add_prefs_commands(Dispatcher& dispatcher);

// A dialog of the window shell, given its owner (null when there is no main window).
using ShellDialog =
    std::function<base::Result<std::optional<std::string>>(core::WindowShell&, core::Window*)>;
// Runs the dialog on the blocking pool, owned by the main window when it exists, and resumes the
// caller with its answer; a fault inside the shell becomes an error.
boost::asio::awaitable<base::Result<std::optional<std::string>>> ask_shell(core::App& app,
                                                                           ShellDialog dialog);

// An invite code or join link as typed: the service's code and the secret that stays here.
struct JoinCode {
  std::string service_code;
  std::optional<std::string> secret;
};
JoinCode clean_join_code(std::string_view typed);

// How well this PC is connected, worked out afresh on every call.
struct ConnectionSummary {
  bool signed_in = false;
  std::optional<std::string> email;
  std::optional<bool> server_ok;  // none when not signed in
  bool engine_started = false;
  bool reachable_from_outside = false;
  std::vector<std::string> problems;
  std::optional<std::string> last_route;
  std::optional<std::string> route_hint;
  std::string relay;
  bool relay_restart = false;
};
constexpr auto json_record(const ConnectionSummary*) {
  using S = ConnectionSummary;
  return json::record<S>(
      "ConnectionSummary", json::field("signedIn", &S::signed_in), json::field("email", &S::email),
      json::field("serverOk", &S::server_ok), json::field("engineStarted", &S::engine_started),
      json::field("reachableFromOutside", &S::reachable_from_outside),
      json::field("problems", &S::problems), json::field("lastRoute", &S::last_route),
      json::field("routeHint", &S::route_hint), json::field("relay", &S::relay),
      json::field("relayRestart", &S::relay_restart));
}
ConnectionSummary connection_summary(core::AppState& state, const CoreServices& services);

// Where the transfer layer's network-log events stand in a line: after a space, under this
// module path; the events module's own prefix is dropped from excerpts.
inline constexpr std::string_view k_network_log_target = " montaro::engine::";
inline constexpr std::string_view k_network_log_events = base::k_net_events_prefix;

// A network-log line for the support report: time stamp and event only, addresses by class.
std::string network_log_excerpt_line(std::string_view line);
// Every quoted text of more than 60 bytes starting "blob" replaced by "[ticket removed]".
std::string remove_tickets(std::string_view report);
// The report quotes its texts the way every message does.
using base::debug_quoted;

// `share_rows`: the shares' rows as the share table gave them.
base::Result<std::string> support_report_text(core::AppState& state, const CoreServices& services,
                                              const std::vector<std::string>& share_rows);

// Emits "account-changed" with no payload; a failure to emit is of no consequence.
void emit_account_changed(core::AppState& state);

// Appends an activity entry through the activity hook, or to the local log when it is empty.
void log_activity(const CoreServices& services, core::AppState& state, const std::string& kind,
                  const std::string& text, std::optional<std::int64_t> workspace = std::nullopt,
                  std::optional<std::string> project = std::nullopt);

}  // namespace montaro::commands::detail
