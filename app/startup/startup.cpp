#include "app/startup/startup.hpp"

#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "app/core/settings.hpp"
#include "app/core/windows.hpp"
#include "app/pulls/pull_rows.hpp"
#include "app/runtime/crash_log.hpp"
#include "app/server/api.hpp"
#include "app/startup/background_tasks.hpp"
#include "app/startup/startup_steps.hpp"
#include "base/log.hpp"
#include "base/try.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace montaro::startup {

namespace fs = std::filesystem;

namespace {

// Events of the core go to every window of the shell.
class ShellEvents final : public core::EventSink {
 public:
  explicit ShellEvents(core::WindowShell& shell) : shell_(shell) {}
  base::Status emit(std::string_view name, std::string_view payload_json) override {
    return shell_.emit(name, payload_json);
  }

 private:
  core::WindowShell& shell_;
};

base::Status reset_foreign_service_address(core::Database& database) {
  MONTARO_TRY(auto stored, read_setting(database, "server_url"));
  if (!stored || *stored == server::k_builtin_service_url) return {};
  if (auto st = delete_setting(database, "server_url"); !st) return st;
  return delete_setting(database, "session_token");
}

base::Status register_autostart(core::Database& database,
                                const std::optional<platform::Autostart>& autostart) {
  if (!autostart) return base::fail("Start with Windows isn't available on this PC");
  MONTARO_TRY(auto marker, read_setting(database, "autostart_initialized"));
  // A first start registers nothing: starting at log-in is the user's choice, made in the
  // page. The marker is still kept for the data folders that already hold it.
  if (!marker) return write_setting(database, "autostart_initialized", "1");
  // Written anew while on, so the entry follows the program's current path.
  MONTARO_TRY(auto enabled, autostart->is_enabled());
  if (enabled) return autostart->enable();
  return {};
}

}  // namespace

std::optional<std::string> non_blank(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  if (base::trim_white_space(*text).empty()) return std::nullopt;
  return text;
}

std::string profile_window_title(const std::string& profile,
                                 const std::optional<std::string>& title) {
  if (auto given = non_blank(title)) {
    auto text = base::to_utf32(base::trim_white_space(*given));
    return "Montaro " + base::to_utf8(std::u32string_view(text).substr(0, 60));
  }
  return "Montaro (" + profile + ")";
}

StartupServices placeholder_services() {
  StartupServices s;
  s.load_key_store = [](core::Database&, core::AppServices&) -> base::Status { return {}; };
  s.start_share_service = [](core::App&) {};
  s.background_tasks = background_tasks();
  return s;
}

base::Result<std::shared_ptr<core::AppState>> setup_app(core::App& app, SetupOptions options,
                                                        const StartupServices& services) {
  const auto& profile = options.profile;

  fs::path data = data_folder_path(options.app_data, profile);
  std::error_code ec;
  fs::create_directories(data, ec);
  if (ec) {
    return base::fail(
        base::Error("can't create the data folder " + data.string()).caused_by(ec.message()));
  }

  remove_old_encoder_folder(data);
  remove_old_review_copies(data, fs::file_time_type::clock::now());
  runtime::install_crash_hook(data / "crash.log");
  roll_network_log(data);
  (void)base::install_network_log(data / "network.log");

  MONTARO_TRY(auto db, core::open_database(data / "montaro.db"));
  MONTARO_TRY(auto protector, options.protector());
  core::Database database{std::move(db), std::move(protector)};

  MONTARO_TRY_VOID(
      pulls::requeue_interrupted_pulls(database.db, base::unix_seconds(*options.clock)));
  if (!profile) {
    MONTARO_TRY_VOID(reset_foreign_service_address(database));
  }
  server::HttpSettings http;
  if (options.test_ca) http.ca_file = options.test_ca->string();
  auto in_memory = std::make_shared<core::AppServices>(*options.clock, http);
  if (services.load_key_store) {
    MONTARO_TRY_VOID(services.load_key_store(database, *in_memory));
  }
  if (!services.endpoint_id) return base::fail("no endpoint id for this PC");
  MONTARO_TRY(auto endpoint, services.endpoint_id(data / "device.key"));
  if (!profile) {
    MONTARO_TRY_VOID(register_autostart(database, options.autostart));
  }

  auto state = std::make_shared<core::AppState>(
      data, std::move(endpoint), profile, std::move(database),
      std::make_shared<ShellEvents>(app.shell()), std::move(in_memory));
  if (!options.args.empty()) {
    (void)app.set_arguments(std::vector<std::string>(options.args.begin() + 1, options.args.end()));
  }
  app.install_state(state);

  if (services.install_hooks) services.install_hooks(app);
  if (services.start_share_service) services.start_share_service(app);
  for (const auto& [name, task] : services.background_tasks) task(app);

  auto main = app.shell().window("main");
  if (profile && main) (void)main->set_title(profile_window_title(*profile, options.title));

  core::TrayConfig tray;
  tray.tooltip = profile ? "Montaro (" + *profile + ")" : "Montaro";
  tray.items = {{"open", "Open Montaro"}, {"quit", "Quit"}};
  MONTARO_TRY_VOID(app.shell().show_tray(tray));

  if (main) {
    main->set_big_icon();
    restore_window_place(app);
    if (!started_by_autostart(options.args)) {
      show_window_quietly(*main, opens_in_background(app.shell(), options.background));
    }
  }
  return state;
}

}  // namespace montaro::startup
