// Dragging shared files out of the window into the file manager, Resolve or any program that
// takes dropped files. Only this PC's copies go into a drag; the shell runs it on its window
// thread while this task waits on the blocking pool for it to end.

#include <string>
#include <utility>
#include <vector>

#include "app/assets/drag_list.hpp"
#include "app/assets/drag_picture.hpp"
#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/core/app_state.hpp"
#include "app/core/session.hpp"
#include "app/core/user_error.hpp"
#include "app/documents/documents.hpp"
#include "app/pulls/local_copies.hpp"
#include "app/shares/thumb_folders.hpp"
#include "base/try.hpp"
#include "json/records.hpp"

namespace montaro::commands::detail {
namespace {

struct DragAssetsArgs {
  std::int64_t workspace = 0;
  std::vector<std::pair<std::string, std::string>> items;
};
constexpr auto json_record(const DragAssetsArgs*) {
  using A = DragAssetsArgs;
  return json::record<A>("DragAssetsArgs", json::field("workspace", &A::workspace),
                         json::field("items", &A::items));
}

// A task command: the drag's wait for the drop belongs on the blocking pool. Answers how many
// files the drag carried, once it has ended, whether they were dropped or not.
base::Result<std::int64_t> drag_assets(Call& call, const DragAssetsArgs& args) {
  core::AppState& state = *call.state;
  const server::ApiClient client = server::session_client(state);
  auto docs = documents::workspace_docs(client, server::WorkspaceId(args.workspace));
  if (!docs) return base::fail(core::user_error(state, std::move(docs).error()));
  assets::LocalCopy local_copy = [&](const std::string& doc_id,
                                     const shares::ShareAnnouncement& announcement,
                                     const shares::CatalogItem& item) {
    return pulls::file_on_this_pc(state, args.workspace, doc_id, announcement, item);
  };
  MONTARO_TRY(auto list, assets::build_drag_list(*docs, args.items, local_copy,
                                                 shares::thumb_cache_folder(state.data_folder())));
  core::FileDrag drag;
  for (const auto& file : list.files) drag.files.push_back(file.string());
  if (list.picture) drag.picture_file = list.picture->string();
  drag.picture_png = assets::builtin_drag_picture();
  core::WindowShell& shell = call.app.shell();
  auto owner = shell.window(call.window);
  MONTARO_TRY_VOID(shell.drag_files(owner.get(), drag));
  return static_cast<std::int64_t>(drag.files.size());
}

}  // namespace

void add_drag_commands(Dispatcher& dispatcher) {
  dispatcher.add("drag_assets", typed(drag_assets));
}

}  // namespace montaro::commands::detail
