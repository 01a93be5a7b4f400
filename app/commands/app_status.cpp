// What the application is and where it keeps its data, the account it is signed in to, start at
// log-in, quitting the demo set-up and the folder chooser.

#include <future>

#include "app/commands/detail/core_commands.hpp"
#include "app/core/adapted_texts.hpp"
#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "app/core/session.hpp"
#include "app/core/settings.hpp"
#include "app/core/windows.hpp"
#include "app/json/writer.hpp"
#include "app/server/api.hpp"
#include "platform/platform.hpp"

namespace montaro::commands::detail {

namespace {

base::Result<platform::Autostart> autostart() {
  return platform::Autostart::for_this_user({"--autostart"});
}

base::Result<std::string> app_info(Call& call) {
  core::AppState& state = *call.state;
  auto facility = autostart();
  if (!facility) return base::fail(std::move(facility).error());
  auto enabled = facility->is_enabled();
  if (!enabled) return base::fail(std::move(enabled).error());
  json::Writer out;
  out.begin_object();
  out.key("version");
  out.string(MONTARO_VERSION);
  out.key("dataDir");
  out.string(state.data_folder().string());
  out.key("autostart");
  out.boolean(*enabled);
  out.key("explorer");
  out.boolean(!core::get_setting(state, "explorer_off").has_value());
  out.key("profile");
  out.raw(quote_or_null(state.profile()));
  out.end_object();
  return out.take();
}

base::Result<std::string> account_status(Call& call) {
  core::AppState& state = *call.state;
  json::Writer out;
  out.begin_object();
  out.key("serverUrl");
  out.string(server::service_base_url(state));
  out.key("signedIn");
  out.boolean(core::get_setting(state, "session_token").has_value());
  out.key("email");
  out.raw(quote_or_null(core::get_setting(state, "user_email")));
  out.key("deviceName");
  out.string(core::this_pc_name(state));
  out.end_object();
  return out.take();
}

base::Result<std::string> set_autostart(Call& call) {
  auto enabled = call.args.required<bool>("enabled");
  if (!enabled) return base::fail(std::move(enabled).error());
  if (call.state->profile()) return base::fail(std::string(core::k_autostart_off_for_profiles));
  auto facility = autostart();
  if (!facility) return base::fail(std::move(facility).error());
  auto changed = *enabled ? facility->enable() : facility->disable();
  if (!changed) return base::fail(std::move(changed).error());
  auto now = facility->is_enabled();
  if (!now) return base::fail(std::move(now).error());
  return std::string(*now ? "true" : "false");
}

base::Result<std::string> quit_demo(Call& call) {
  if (call.state->profile()) {
    // Returns at once; the quitting goes on in the background.
    core::quit_app(call.app);
  }
  return std::string("null");
}

base::Result<std::string> pick_folder(Call& call) {
  auto chosen = ask_shell(call.app, [](core::WindowShell& shell, core::Window* owner) {
    return shell.pick_folder(owner);
  });
  if (!chosen) return base::fail(base::redact_addresses(chosen.error().full_text()));
  return quote_or_null(*chosen);
}

}  // namespace

base::Result<std::optional<std::string>> ask_shell(core::App& app, const ShellDialog& dialog) {
  auto promise = std::make_shared<std::promise<base::Result<std::optional<std::string>>>>();
  auto answered = promise->get_future();
  app.runtime().spawn_blocking([&app, &dialog, promise] {
    try {
      auto owner = app.shell().window("main");
      promise->set_value(dialog(app.shell(), owner.get()));
    } catch (const std::exception& fault) {
      promise->set_value(base::fail(std::string("the dialog failed: ") + fault.what()));
    }
  });
  return answered.get();
}

void add_app_status_commands(Dispatcher& dispatcher) {
  // The facility's own texts reach the page as they are.
  dispatcher.add("app_info", {app_info, ErrorReply::error_text});
  dispatcher.add("account_status", {account_status, ErrorReply::error_text});
  dispatcher.add("set_autostart", {set_autostart, ErrorReply::error_text});
  dispatcher.add("quit_demo", {quit_demo, ErrorReply::error_text});
  dispatcher.add("pick_folder", {pick_folder, ErrorReply::error_text});
}

}  // namespace montaro::commands::detail
