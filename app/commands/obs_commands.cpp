// The OBS link's section of the settings page: its settings, the flag buttons and their keys,
// the pause of the global keys, the dock link, and the status that shows them all.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/commands/arg_records.hpp"
#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/core/app_state.hpp"
#include "app/core/open_browser.hpp"
#include "app/core/settings.hpp"
#include "app/obs/bindings.hpp"
#include "app/obs/dock_link.hpp"
#include "app/obs/hotkey_service.hpp"
#include "app/obs/obs_settings.hpp"
#include "app/obs/obs_state.hpp"
#include "app/obs/obs_status.hpp"
#include "base/try.hpp"
#include "platform/key_text.hpp"

namespace montaro::commands::detail {
namespace {

// The argument reader fills these from JSON. In the two optional fields null is a value of its
// own: a null password keeps the stored one, while an empty string clears it.
struct SetObsArgs {
  bool enabled = false;
  std::uint16_t port = 0;
  std::optional<std::string> password;
  std::optional<std::string> hotkey;
};
// The unnamed pointer only selects the overload for its type; nothing reads through it.
constexpr auto json_record(const SetObsArgs*) {
  using A = SetObsArgs;
  return json::record<A>("SetObsArgs", json::field("enabled", &A::enabled),
                         json::field("port", &A::port), json::field("password", &A::password),
                         json::field("hotkey", &A::hotkey));
}

struct SetObsKeysArgs {
  std::vector<obs::Binding> keys;
};
constexpr auto json_record(const SetObsKeysArgs*) {
  return json::record<SetObsKeysArgs>("SetObsKeysArgs", json::field("keys", &SetObsKeysArgs::keys));
}

struct ObsKeyNameArgs {
  std::string key;
};
constexpr auto json_record(const ObsKeyNameArgs*) {
  return json::record<ObsKeyNameArgs>("ObsKeyNameArgs", json::field("key", &ObsKeyNameArgs::key));
}

struct ObsPauseKeysArgs {
  bool on = false;
};
constexpr auto json_record(const ObsPauseKeysArgs*) {
  return json::record<ObsPauseKeysArgs>("ObsPauseKeysArgs",
                                        json::field("on", &ObsPauseKeysArgs::on));
}

struct SetDockArgs {
  std::uint16_t port = 0;
  // The JSON name is newLink, so the page's spelling and the C++ member differ.
  bool new_link = false;
};
constexpr auto json_record(const SetDockArgs*) {
  return json::record<SetDockArgs>("SetDockArgs", json::field("port", &SetDockArgs::port),
                                   json::field("newLink", &SetDockArgs::new_link));
}

base::Result<Done> set_obs(Call& call, const SetObsArgs& args) {
  MONTARO_TRY_VOID(
      obs::save_obs_settings(*call.state, args.enabled, args.port, args.password, args.hotkey));
  return Done{};
}

// The list is checked as a whole before anything is written, so one bad button leaves the stored
// list and the running keys as they were. The answer is the checked list, which can differ from
// what was sent: "ctrl+k" comes back as "Ctrl+K".
base::Result<std::vector<obs::Binding>> set_obs_keys(Call& call, const SetObsKeysArgs& args) {
  auto checked = obs::check_bindings(args.keys);
  if (!checked) return base::fail(checked.error());
  {
    // This block ends the database lock before the wake below, so whoever wakes doesn't find it
    // still held here.
    auto connection = call.state->lock_database();
    // Stores the checked bindings, not args.keys, so the setting and the answer agree.
    MONTARO_TRY_VOID(core::write_setting(*connection, "obs_keys", obs::bindings_json(*checked)));
  }
  // Wakes only after a successful write; a failed write returns above and signals nothing.
  obs::obs_tables(*call.state).hotkeys_changed.wake();
  return std::move(checked).value();
}

// Needs no state: it only turns typed key text into its display form, or passes on the parser's
// error.
base::Result<std::string> obs_key_name(Call&, const ObsKeyNameArgs& args) {
  auto parsed = platform::key_display_name(args.key);
  if (!parsed) return base::fail(parsed.error());
  return std::move(parsed->display);
}

base::Result<Done> obs_pause_keys(Call& call, const ObsPauseKeysArgs& args) {
  obs::pause_hotkeys(*call.state, args.on);
  return Done{};
}

base::Result<obs::DockInfo> set_dock(Call& call, const SetDockArgs& args) {
  return obs::set_dock_link(*call.state, args.port, args.new_link);
}

base::Result<Done> open_dock(Call& call, const NoArgs&) {
  const obs::DockInfo info = obs::dock_info(*call.state);
  // An empty url means there is no link to open. The dock's own error becomes the answer, or an
  // empty message if it has none.
  if (info.url.empty()) return base::fail(info.error.value_or(std::string()));
  MONTARO_TRY_VOID(core::open_in_browser(info.url));
  return Done{};
}

base::Result<obs::ObsStatus> obs_status(Call& call, const NoArgs&) {
  // The obs:: prefix picks the function that builds the status, not this handler of the same name.
  return obs::obs_status(*call.state);
}

}  // namespace

// These strings are the names callers dispatch by, so renaming one breaks its callers even though
// the code still compiles.
void add_obs_commands(Dispatcher& dispatcher) {
  dispatcher.add("set_obs", typed(set_obs));
  dispatcher.add("set_obs_keys", typed(set_obs_keys));
  dispatcher.add("obs_key_name", typed(obs_key_name));
  dispatcher.add("obs_pause_keys", typed(obs_pause_keys));
  dispatcher.add("set_dock", typed(set_dock));
  dispatcher.add("open_dock", typed(open_dock));
  dispatcher.add("obs_status", typed(obs_status));
}

}  // namespace montaro::commands::detail
