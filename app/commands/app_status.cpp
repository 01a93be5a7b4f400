// What the application is and where it keeps its data, the account it is signed in to, start at
// log-in, quitting the demo set-up and the folder chooser.


#include "app/commands/arg_records.hpp"
#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/core/adapted_texts.hpp"
#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "app/core/session.hpp"
#include "app/core/settings.hpp"
#include "app/core/windows.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/server/api.hpp"
#include "base/try.hpp"
#include "json/records.hpp"
#include "platform/platform.hpp"

namespace montaro::commands::detail {

namespace {

// Answers the page's questions about the program and its account, switches start at log-in, quits
// a run that has a profile and opens the folder chooser. Handlers read the application state and
// settings through the Call and return a result, and the json_record functions fix the names the
// page sees. The log-in facility is built afresh for each use with the same argument, so asking
// and changing concern the same set-up. Choosing a folder is the one handler that waits: it goes
// through ask_shell, which runs the dialog on a blocking worker.
base::Result<platform::Autostart> autostart() {
  return platform::Autostart::for_this_user({"--autostart"});
}

struct AppInfoView {
  std::string version;
  std::string data_dir;
  bool autostart = false;
  bool explorer = false;
  std::optional<std::string> profile;
};
constexpr auto json_record(const AppInfoView*) {
  using V = AppInfoView;
  return json::record<V>(
      "AppInfoView", json::field("version", &V::version), json::field("dataDir", &V::data_dir),
      json::field("autostart", &V::autostart), json::field("explorer", &V::explorer),
      json::field("profile", &V::profile));
}

base::Result<AppInfoView> app_info(Call& call, const NoArgs&) {
  core::AppState& state = *call.state;
  MONTARO_TRY(auto facility, autostart());
  // A failure to build or ask the facility fails the whole answer, so the page gets no version or
  // data folder either.
  MONTARO_TRY(auto enabled, facility.is_enabled());
  // The values follow the member order of AppInfoView. Swapping the two bools there would still
  // compile and exchange their meaning. The setting counts by its presence alone: explorer_off
  // stored as "0" still gives explorer false.
  return AppInfoView{MONTARO_VERSION, state.data_folder().string(), enabled,
                     !core::get_setting(state, "explorer_off").has_value(), state.profile()};
}

struct AccountStatusView {
  std::string server_url;
  bool signed_in = false;
  std::optional<std::string> email;
  std::string device_name;
};
constexpr auto json_record(const AccountStatusView*) {
  using V = AccountStatusView;
  return json::record<V>("AccountStatusView", json::field("serverUrl", &V::server_url),
                         json::field("signedIn", &V::signed_in), json::field("email", &V::email),
                         json::field("deviceName", &V::device_name));
}

base::Result<AccountStatusView> account_status(Call& call, const NoArgs&) {
  core::AppState& state = *call.state;
  AccountStatusView view;
  view.server_url = server::service_base_url(state);
  // Signed in means that a token is stored; this line doesn't ask the server, and the token itself
  // stays out of the view.
  view.signed_in = core::get_setting(state, "session_token").has_value();
  view.email = core::get_setting(state, "user_email");
  view.device_name = core::this_pc_name(state);
  return view;
}

struct AutostartArgs {
  bool enabled = false;
};
constexpr auto json_record(const AutostartArgs*) {
  return json::record<AutostartArgs>("AutostartArgs",
                                     json::field("enabled", &AutostartArgs::enabled));
}

// Answers whether the program now starts at log-in.
base::Result<bool> set_autostart(Call& call, const AutostartArgs& args) {
  // With a profile the request is refused before the facility is built, even when it asks to
  // disable.
  if (call.state->profile()) return base::fail(std::string(core::k_autostart_off_for_profiles));
  MONTARO_TRY(auto facility, autostart());
  MONTARO_TRY_VOID(args.enabled ? facility.enable() : facility.disable());
  // Read back from the facility instead of echoing args.enabled, so the page shows the state that
  // really holds.
  return facility.is_enabled();
}

base::Result<Done> quit_demo(Call& call, const NoArgs&) {
  // Without a profile nothing quits, yet the answer is still Done.
  if (call.state->profile()) {
    // Returns at once; the quitting goes on in the background.
    core::quit_app(call.app);
  }
  return Done{};
}

boost::asio::awaitable<base::Result<std::optional<std::string>>> pick_folder(Call& call,
                                                                             const NoArgs&) {
  ShellDialog ask = [](core::WindowShell& shell, core::Window* owner) {
    return shell.pick_folder(owner);
  };
  auto chosen = co_await ask_shell(call.app, std::move(ask));
  // The full error text goes to the page only after its addresses are redacted. A success without
  // a path passes on below as an empty optional, not as an error.
  if (!chosen) co_return base::fail(base::redact_addresses(chosen.error().full_text()));
  co_return chosen;
}

}  // namespace

boost::asio::awaitable<base::Result<std::optional<std::string>>> ask_shell(core::App& app,
                                                                           ShellDialog dialog) {
  // The closure owns the dialog but only refers to app, so app must outlive the wait for the
  // dialog.
  auto ask = [&app, dialog = std::move(dialog)]() -> base::Result<std::optional<std::string>> {
    // Standard exceptions become an error result here, so callers handle one kind of failure; a
    // fault "no window" reads "the dialog failed: no window".
    try {
      // The local keeps its hold on the window until the dialog returns, since the dialog gets
      // only a raw pointer.
      auto owner = app.shell().window("main");
      return dialog(app.shell(), owner.get());
    } catch (const std::exception& fault) {
      return base::fail(std::string("the dialog failed: ") + fault.what());
    }
  };
  // The dialog can stay open as long as the person likes, so it blocks a worker while this
  // coroutine is suspended.
  co_return co_await runtime::spawn_blocking(app.runtime(), std::move(ask));
}

void add_app_status_commands(Dispatcher& dispatcher) {
  // The facility's own texts reach the page as they are.
  dispatcher.add("app_info", typed(app_info, ErrorReply::error_text));
  dispatcher.add("account_status", typed(account_status, ErrorReply::error_text));
  dispatcher.add("set_autostart", typed(set_autostart, ErrorReply::error_text));
  dispatcher.add("quit_demo", typed(quit_demo, ErrorReply::error_text));
  dispatcher.add("pick_folder", typed(pick_folder, ErrorReply::error_text));
}

}  // namespace montaro::commands::detail
