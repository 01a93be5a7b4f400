#include "app/twitch/twitch_status.hpp"

#include <memory>
#include <mutex>
#include <optional>

#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/core/settings.hpp"
#include "app/twitch/clip_check.hpp"
#include "app/twitch/twitch_clips.hpp"
#include "app/twitch/twitch_endpoints.hpp"
#include "app/twitch/twitch_tokens.hpp"

namespace montaro::twitch {

base::Expected<TwitchStatus, std::string> twitch_status_reply(core::AppState& state) {
  base::Result<std::vector<TwitchClip>> rows = [&] {
    auto connection = state.lock_database();
    return load_twitch_clips(*connection);
  }();
  if (!rows) return base::Failure<std::string>{base::error_text(rows.error())};

  TwitchStatus status;
  {
    // Only after the clip rows' database lock is given back: the state's lock always comes
    // first, and the settings reads below take the database lock inside it.
    TwitchTables& tables = twitch_tables(state);
    std::lock_guard lock(tables.state_mutex);
    status.device = tables.state.device;
    status.error = tables.state.error;
    status.last_check = tables.state.last_check;
    status.configured = !twitch_client_id().empty();
    status.connected = twitch_account_linked(state);
    status.login = core::get_setting(state, "twitch_login");
  }

  status.clips = rows->size();
  for (const TwitchClip& clip : *rows) {
    if (clip.note_id) {
      ++status.placed;
      if (!clip.note_exact) ++status.approximate;
    } else if (clip.reason) {
      status.waiting.emplace_back(clip.title, *clip.reason);
    }
  }
  return status;
}

boost::asio::awaitable<base::Expected<TwitchStatus, std::string>> twitch_check_now(core::App& app) {
  // Commands run only with a state; the copy keeps it alive across the check.
  const std::shared_ptr<core::AppState> state = app.state();
  const base::Status checked = co_await check_twitch_clips(app);
  std::optional<std::string> failure;
  if (!checked) failure = base::error_text(checked.error());
  update_twitch_state(*state, [&](TwitchState& s) { s.error = failure; });
  emit_twitch_changed(state->events());
  if (failure) co_return base::Failure<std::string>{std::move(*failure)};
  co_return twitch_status_reply(*state);
}

}  // namespace montaro::twitch
