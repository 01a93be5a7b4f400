// The recovery key commands of the page: a new recovery key, saving it to a file, marking it as
// saved, and starting encryption over for the whole account.

#include <sodium.h>

#include <filesystem>

#include "app/commands/arg_records.hpp"
#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/core/app.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/key_store.hpp"
#include "app/core/session.hpp"
#include "app/keys/recovery.hpp"
#include "app/keys/start_over.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/server/calls.hpp"
#include "base/try.hpp"

namespace montaro::commands::detail {

namespace {

// Wipes a recovery key text when the command is done with it.
struct WipedText {
  std::string text;
  ~WipedText() { sodium_memzero(text.data(), text.size()); }
};

// Answers the new key, for the page to show once.
base::Result<std::string> e2e_new_recovery(Call& call, const CoreServices& services,
                                           const NoArgs&) {
  const std::optional<key_material::Secret> user = call.state->services().keys.user_secret();
  if (!user) return base::fail("Unlock this PC first.");
  // Kept waiting until the service holds a backup made with it, so a retry seals under the same.
  base::Result<key_material::RecoveryKey> recovery = [&] {
    auto connection = call.state->lock_database();
    return keys::pending_recovery_key(*connection);
  }();
  if (!recovery) return base::fail(recovery.error().message());
  const std::string backup = keys::recovery_backup(*recovery, *user);
  if (auto put = server::put_recovery_backup(server::session_client(*call.state), backup); !put) {
    call.state->services().key_wake.wake();
    return base::fail(std::move(put).error());
  }
  WipedText text{keys::format_recovery_key(*recovery)};
  {
    auto connection = call.state->lock_database();
    if (auto confirmed = keys::confirm_recovery_key(*connection, backup); !confirmed) {
      return base::fail(confirmed.error().message());
    }
  }
  log_activity(services, *call.state, "security",
               "Made a new recovery key; the old one no longer works");
  return std::string(text.text);
}

// Answers whether a file was written: false when the person closed the dialog.
boost::asio::awaitable<base::Result<bool>> e2e_save_recovery(Call& call, const NoArgs&) {
  base::Result<std::optional<std::string>> stored = [&] {
    auto connection = call.state->lock_database();
    return keys::read_recovery_setting(*connection, keys::k_recovery_setting);
  }();
  if (!stored) co_return base::fail(stored.error().message());
  if (!*stored) co_return base::fail("There's no recovery key to save right now.");
  WipedText text{std::move(**stored)};

  const core::SaveDialog dialog{std::string(keys::k_recovery_key_file_name), "Text", "txt"};
  ShellDialog ask = [dialog](core::WindowShell& shell, core::Window* owner) {
    return shell.pick_save_file(owner, dialog);
  };
  auto chosen = co_await ask_shell(call.app, std::move(ask));
  if (!chosen) co_return base::fail(chosen.error().message());
  if (!*chosen) co_return false;
  const std::filesystem::path file(**chosen);
  if (!file.is_absolute()) co_return base::fail("That place isn't a file on this PC.");
  if (auto written = keys::write_recovery_key_file(file, text.text); !written) {
    co_return base::fail(written.error().message());
  }
  co_return true;
}

boost::asio::awaitable<base::Result<Done>> e2e_start_over(Call& call, const CoreServices& services,
                                                          const NoArgs&) {
  core::AppState& state = *call.state;
  runtime::Runtime& runtime = call.app.runtime();
  auto connect = [&state] { return server::session_client(state); };
  const server::ApiClient client = co_await runtime::spawn_blocking(runtime, std::move(connect));
  MONTARO_CO_TRY_VOID(co_await keys::start_over(call.app, state, client));
  auto tell = [&services, &state] {
    log_activity(services, state, "security", "Started encryption over with a new key");
  };
  co_await runtime::spawn_blocking(runtime, std::move(tell));
  state.services().key_wake.wake();
  co_return Done{};
}

}  // namespace

void add_recovery_commands(Dispatcher& dispatcher, Services services) {
  dispatcher.add("e2e_new_recovery", typed([services](Call& call, const NoArgs& args) {
                   return e2e_new_recovery(call, *services, args);
                 }));
  dispatcher.add("e2e_save_recovery", typed(e2e_save_recovery));
  dispatcher.add("e2e_start_over", typed([services](Call& call, const NoArgs& args) {
                   return e2e_start_over(call, *services, args);
                 }));
}

}  // namespace montaro::commands::detail
