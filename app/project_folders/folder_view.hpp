#pragma once
// Everything known about one project's folder on this PC, as the page shows it, and making sure
// that folder is on disk. A project of none (or "") is the workspace's asset library, "artifacts"
// its artifacts place.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "json/records.hpp"

namespace montaro::core {
class App;
class AppState;
}  // namespace montaro::core

namespace montaro::project_folders {

struct ProjectFolderView {
  std::optional<std::string> path;          // the folder used now; none without one
  std::optional<std::string> default_path;  // the one it would get below the downloads root
  bool is_default = true;
  bool exists = false;
  bool decided = false;
  bool can_upload = false;
  bool share_added = true;
  std::uint64_t held = 0;
  std::optional<std::string> doc_id;  // the announcement of the folder's automatic share
  std::uint64_t added_files = 0;
  std::uint64_t waiting = 0;
  std::optional<std::string> error;
  bool operator==(const ProjectFolderView&) const = default;
};
constexpr auto json_record(const ProjectFolderView*) {
  using V = ProjectFolderView;
  return json::record<V>(
      "ProjectFolderView", json::field("path", &V::path),
      json::field("defaultPath", &V::default_path), json::field("isDefault", &V::is_default),
      json::field("exists", &V::exists), json::field("decided", &V::decided),
      json::field("canUpload", &V::can_upload), json::field("shareAdded", &V::share_added),
      json::field("held", &V::held), json::field("docId", &V::doc_id),
      json::field("addedFiles", &V::added_files), json::field("waiting", &V::waiting),
      json::field("error", &V::error));
}

// Asks the service for the workspace and its documents; the error is the page's sentence
// ("That workspace is not available to you.", a failed request as user_error words it, a
// database error's text). Failing to establish the user's rights only makes can_upload false.
boost::asio::awaitable<base::Result<ProjectFolderView>> project_folder_view(
    core::App& app, core::AppState& state, std::int64_t workspace,
    std::optional<std::string> project);

// The view's path, made on disk with its missing parents when it isn't there.
boost::asio::awaitable<base::Result<std::string>> make_project_folder(
    core::App& app, core::AppState& state, std::int64_t workspace,
    std::optional<std::string> project);

}  // namespace montaro::project_folders
