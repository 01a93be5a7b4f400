#pragma once
// The setup step: everything that must exist before the page can call a command, in a fixed
// order. Subsystems that start here but are built elsewhere come in through StartupServices.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/core/app.hpp"
#include "app/core/database.hpp"
#include "base/clock.hpp"
#include "base/error.hpp"
#include "platform/platform.hpp"

namespace montaro::core {
class AppState;
struct AppServices;
}  // namespace montaro::core

namespace montaro::startup {

struct StartupServices {
  // Loads the end-to-end key store from e2e_keys into the services the state is built with.
  std::function<base::Status(core::Database&, core::AppServices&)> load_key_store;
  // This PC's endpoint id (64 lower-case hex digits) from device.key, made when missing.
  std::function<base::Result<std::string>(const std::filesystem::path& key_file)> endpoint_id;
  // Installs the hooks through which the core hands work to higher layers (publishing activity);
  // run first once the state is installed, so nothing logged after that is missed.
  std::function<void(core::App&)> install_hooks;
  // Starts the transfer engine and the services that wait for it.
  std::function<void(core::App&)> start_share_service;
  // The long-running tasks, started in this order once the state is installed; each starts its
  // work on the runtime, returns at once, and holds no worker while it waits.
  std::vector<std::pair<std::string, std::function<void(core::App&)>>> background_tasks;
};

// The background tasks' names in their start order, as no-op tasks until their subsystems fill
// them in.
StartupServices placeholder_services();

struct SetupOptions {
  std::optional<std::string> profile;
  std::vector<std::string> args;       // the process's arguments, program path included
  std::filesystem::path app_data;      // the per-user application data folder
  std::optional<std::string> title;    // MONTARO_TITLE
  bool background = false;             // MONTARO_BACKGROUND is set
  std::optional<platform::Autostart> autostart;  // absent when it can't be had
  const base::Clock* clock = &base::system_clock();
  // A test run's CA (--test-ca): the service's certificate and its relay's chain to it.
  std::optional<std::filesystem::path> test_ca;
  std::function<base::Result<std::shared_ptr<const core::SecretProtector>>()> protector =
      core::user_secret_protector;
};

// Runs the setup steps; the error ends the program ("Failed to setup app: " and its text).
base::Result<std::shared_ptr<core::AppState>> setup_app(core::App& app, SetupOptions options,
                                                        const StartupServices& services);

// The value, when something is left of it after trimming white space.
std::optional<std::string> non_blank(const std::optional<std::string>& text);
// "Montaro " and the first 60 characters of the trimmed title; else "Montaro (profile)".
std::string profile_window_title(const std::string& profile, const std::optional<std::string>& title);

}  // namespace montaro::startup
