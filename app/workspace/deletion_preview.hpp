#pragma once
// What deleting would touch, shown before the page asks for it: a series' or project's projects
// and the folders shared for it here and on other PCs, and the folders of this PC shared into a
// workspace. Both only read.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/app.hpp"
#include "app/core/share_table.hpp"
#include "base/result.hpp"
#include "json/records.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::workspace {

struct DeletePreview {
  std::vector<std::string> projects;          // a series' projects; empty for a project
  std::vector<std::string> folders;           // shares of the item this PC announced
  std::vector<std::string> other_pc_folders;  // shares of the item other PCs announced
};
constexpr auto json_record(const DeletePreview*) {
  using P = DeletePreview;
  return json::record<P>("DeletePreview", json::field("projects", &P::projects),
                         json::field("folders", &P::folders),
                         json::field("otherPcFolders", &P::other_pc_folders));
}

// The item looked up for its creator, blocking on the service; its refusals unchanged.
base::Result<DeletePreview> delete_preview(core::App& app, core::AppState& state,
                                           std::int64_t workspace, std::string_view item,
                                           bool with_projects);

// The folder of every share in the workspace, as text, in the table's own order.
std::vector<std::string> local_folder_paths(const core::ShareTable::Map& shares,
                                            std::int64_t workspace);

// The same from the running table, in one of its jobs, sorted by their UTF-8 bytes; duplicates
// stay.
boost::asio::awaitable<std::vector<std::string>> workspace_local_folders(core::App& app,
                                                                         std::int64_t workspace);

}  // namespace montaro::workspace
