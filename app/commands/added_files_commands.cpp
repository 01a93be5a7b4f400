// The project folder commands: share_added_files, the switch that shares a project folder's
// added files through its automatic share, or stops that share.

#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/places/project_folders.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/shares/announce.hpp"
#include "app/shares/shares_changed.hpp"
#include "base/async_mutex.hpp"

namespace montaro::commands::detail {

namespace {

namespace asio = boost::asio;

struct ShareAddedFilesArgs {
  std::int64_t workspace = 0;
  std::optional<std::string> project;  // none: the asset library
  bool on = false;
};
constexpr auto json_record(const ShareAddedFilesArgs*) {
  using A = ShareAddedFilesArgs;
  return json::record<A>("ShareAddedFilesArgs", json::field("workspace", &A::workspace),
                         json::field("project", &A::project), json::field("on", &A::on));
}

asio::awaitable<base::Result<Done>> share_added_files(Call& call, const ShareAddedFilesArgs& args) {
  core::AppState& state = *call.state;
  const std::string project = args.project.value_or("");
  {
    auto connection = state.lock_database();
    if (auto set = places::set_share_added(connection->db, args.workspace, project, args.on); !set)
      co_return base::fail(std::move(set).error());
  }
  if (!args.on) {
    // A cycle of the project-folder service or a folder's move never overlaps the removal.
    base::AsyncMutex& lock = state.services().project_folder_lock;
    co_await lock.async_lock(asio::use_awaitable);
    base::AsyncMutex::Guard held(lock);
    // Found by its row alone: without a stored device id the share is still this PC's to stop.
    std::optional<std::int64_t> share_id;
    {
      auto connection = state.lock_database();
      auto autos = places::auto_shares(connection->db);
      if (!autos) co_return base::fail(std::move(autos).error());
      for (const places::AutoShareRow& row : *autos) {
        if (row.workspace_id == args.workspace && row.project == project) {
          share_id = row.id;
          break;
        }
      }
    }
    if (share_id) {
      base::Status dropped = co_await shares::drop_share(call.app, *share_id);
      if (!dropped) co_return base::fail(std::move(dropped).error());
    }
  }
  // Switched on, the project-folder service makes the share in the cycle this wakes.
  state.services().project_folders_wake.wake();
  shares::emit_shares_changed(state);
  co_return Done{};
}

}  // namespace

void add_added_files_commands(Dispatcher& dispatcher, Services) {
  dispatcher.add("share_added_files", typed(share_added_files, ErrorReply::error_text));
}

}  // namespace montaro::commands::detail
