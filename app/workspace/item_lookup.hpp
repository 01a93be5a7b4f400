#pragma once
// The two steps every structure command takes first: the creator rule (only the user whose role
// in the workspace is "owner" changes its series and projects, decided afresh from the service's
// workspace list on every call), and finding one series or project among the workspace's
// documents with its projects and the folders shared for it.
//
// Both block on service requests: call them from task commands (the blocking pool). A failed
// request comes back as it failed, code and all, not yet worded: the command answering it words
// it with core::user_error, which also forgets a signed-out session. The refusals carry the
// page's words, and the creator rule's a WorkspaceError.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/app.hpp"
#include "app/server/records.hpp"
#include "base/error.hpp"
#include "base/result.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::workspace {

inline constexpr std::string_view k_not_creator =
    "Only the workspace's creator can change its series and projects.";
inline constexpr std::string_view k_no_such_item = "That series or project no longer exists.";
inline constexpr std::string_view k_not_an_item = "That is not a series or a project.";

// Whether the signed-in user created the workspace: a refusal carries its WorkspaceError and
// the words above, a failed request its own error.
base::Status check_workspace_creator(core::AppState& state, std::int64_t workspace);

// One series or project as loaded, every list in the order of the service's document list.
struct StructureItem {
  std::vector<server::Doc> docs;  // the workspace's documents as read, bodies opened
  std::string label;              // "the series <name>" or "the project <name>"
  // A project: its own bare id. A series asked with its projects: theirs. Otherwise empty.
  std::vector<std::string> project_ids;
  // A series asked without its projects: their bare ids. Otherwise empty.
  std::vector<std::string> series_project_ids;
  // The item's document id, then "project:<id>" for each of `project_ids` (so a project's id
  // comes twice).
  std::vector<std::string> doc_ids;
  std::vector<std::string> project_names;     // a series' projects, asked with them or not
  std::vector<std::string> folders;           // shares of the item this PC announced
  std::vector<std::string> other_pc_folders;  // shares of the item other PCs announced
};

// `item` is the full document id, "series:<id>" or "project:<id>".
base::Result<StructureItem> load_structure_item(core::App& app, core::AppState& state,
                                                std::int64_t workspace, std::string_view item,
                                                bool with_projects);

// The folder name a share document announces, or the document's id when its body doesn't read.
std::string share_doc_folder_name(const server::Doc& share);

}  // namespace montaro::workspace
