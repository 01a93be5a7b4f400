// Resolve's preferences carried between PCs: saving them to the account, importing them from it,
// the status the page shows, and restoring one of the local backups.

#include <exception>
#include <filesystem>
#include <optional>
#include <string>

#include "app/commands/arg_records.hpp"
#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/core/activity.hpp"
#include "app/core/adapted_texts.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/prefs/prefs_backups.hpp"
#include "app/prefs/prefs_files.hpp"
#include "app/prefs/prefs_status.hpp"
#include "app/prefs/prefs_transfer.hpp"
#include "app/resolve/resolve_process.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "base/try.hpp"

namespace montaro::commands::detail {
namespace {

namespace fs = std::filesystem;

struct RestorePrefsArgs {
  std::string backup;
};
constexpr auto json_record(const RestorePrefsArgs*) {
  return json::record<RestorePrefsArgs>("RestorePrefsArgs",
                                        json::field("backup", &RestorePrefsArgs::backup));
}

boost::asio::awaitable<base::Result<Done>> restore_prefs(Call& call, const RestorePrefsArgs& args) {
  core::AppState& state = *call.state;
  if (!prefs::is_backup_id(args.backup)) {
    co_return base::fail(std::string(prefs::k_no_such_backup));
  }
  if (resolve::resolve_running()) co_return base::fail(std::string(prefs::k_close_resolve_first));
  const std::optional<fs::path> folder = prefs::prefs_folder();
  if (!folder) co_return base::fail(std::string(core::k_no_profile_folder));
  const fs::path root = prefs::backups_root(state);
  const fs::path backup = root / args.backup;
  const base::Clock& clock = state.services().clock;
  auto restore = [&]() -> base::Status {
    try {
      return prefs::restore_prefs_files(*folder, root, backup, clock);
    } catch (const std::exception& fault) {
      return base::fail(std::string("The restore stopped: ") + fault.what());
    }
  };
  MONTARO_CO_TRY_VOID(co_await runtime::spawn_blocking(call.app.runtime(), restore));
  core::log_activity(state, "prefs", "Restored a backup of your Resolve preferences", std::nullopt,
                     std::nullopt);
  co_return Done{};
}

// Export, import and the status block on one service request and on the folder; as task
// commands they run on the blocking pool. Their errors go through user_error, so a service that
// signed this PC out ends the session there.
base::Result<std::int64_t> export_prefs(Call& call, const NoArgs&) {
  return prefs::export_prefs(*call.state);
}

base::Result<std::string> import_prefs(Call& call, const NoArgs&) {
  return prefs::import_prefs(*call.state);
}

base::Result<prefs::PrefsStatus> prefs_status(Call& call, const NoArgs&) {
  return prefs::prefs_status(*call.state);
}

}  // namespace

void add_prefs_commands(Dispatcher& dispatcher) {
  dispatcher.add("export_prefs", typed(export_prefs));
  dispatcher.add("import_prefs", typed(import_prefs));
  dispatcher.add("prefs_status", typed(prefs_status));
  // Every failure is already the sentence to show.
  dispatcher.add("restore_prefs", typed(restore_prefs, ErrorReply::error_text));
}

}  // namespace montaro::commands::detail
