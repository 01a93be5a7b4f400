#pragma once
// What the page shows of one workspace project: who holds it, its version files, where this
// user's versions go, this PC's Resolve library copy and the templates a project can start from.
// Read-only: nothing here writes a setting, a file or a document, or emits an event.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/checkout/db_hash_cache.hpp"
#include "app/checkout/versions/project_lock.hpp"
#include "app/checkout/versions/version_files.hpp"
#include "base/error.hpp"
#include "json/records.hpp"

namespace montaro::core {
class App;
class AppState;
}  // namespace montaro::core

namespace montaro::checkout {

// A lock as the page reads it.
constexpr auto json_record(const Lock*) {
  return json::record<Lock>(
      "Holder", json::field("email", &Lock::email), json::field("deviceName", &Lock::device_name),
      json::field("sinceMs", &Lock::since_ms), json::field("version", &Lock::version),
      json::field("returning", &Lock::returning), json::field("me", &Lock::mine));
}

// This PC's library copy of the project.
struct LibraryCopy {
  bool open = false;        // a program holds its Project.db open
  bool modified = false;    // its database is not the one this PC last put in place
  bool up_to_date = false;  // no version pack is newer than the one it was built from
  bool checked_out = false;
  bool seen_open = false;
};
constexpr auto json_record(const LibraryCopy*) {
  using R = LibraryCopy;
  return json::record<R>(
      "LibraryCopy", json::field("open", &R::open), json::field("modified", &R::modified),
      json::field("upToDate", &R::up_to_date), json::field("checkedOut", &R::checked_out),
      json::field("seenOpen", &R::seen_open));
}

// This PC's Resolve library as it concerns the project.
struct LibraryView {
  std::string root;
  bool ready = false;  // Resolve has made the library
  std::optional<std::string> resolve_version;
  std::string folder;                // the workspace's folder in Resolve's project manager
  std::string project_name;          // the project's name there
  std::optional<LibraryCopy> local;  // none while the copy has no Project.db
  bool read_only_open = false;
  std::optional<std::string> latest;  // the newest version pack's name
  bool adopt = false;
  std::optional<std::string> error;
};
constexpr auto json_record(const LibraryView*) {
  using R = LibraryView;
  return json::record<R>(
      "LibraryView", json::field("root", &R::root), json::field("ready", &R::ready),
      json::field("resolveVersion", &R::resolve_version), json::field("folder", &R::folder),
      json::field("projectName", &R::project_name), json::field("local", &R::local),
      json::field("readOnlyOpen", &R::read_only_open), json::field("latest", &R::latest),
      json::field("adopt", &R::adopt), json::field("error", &R::error));
}

// A project file in the workspace's artifact shares that a project can be started from.
struct TemplateRow {
  std::string doc_id;
  std::string path;  // inside the shared folder, "/" between folders
  std::string name;  // the last part of the path without its ".drp" endings
  std::uint64_t size = 0;
  bool here = false;  // this PC has the file
  bool operator==(const TemplateRow&) const = default;
};
constexpr auto json_record(const TemplateRow*) {
  using R = TemplateRow;
  return json::record<R>("TemplateRow", json::field("docId", &R::doc_id),
                         json::field("path", &R::path), json::field("name", &R::name),
                         json::field("size", &R::size), json::field("here", &R::here));
}

struct ProjectVersions {
  std::optional<Lock> holder;
  std::vector<VersionRow> versions;  // newest first
  bool owner = false;                // this user owns the workspace
  std::optional<std::string> sent_folder;
  LibraryView library;
  std::vector<TemplateRow> templates;  // by name
};
constexpr auto json_record(const ProjectVersions*) {
  using R = ProjectVersions;
  return json::record<R>(
      "ProjectVersions", json::field("holder", &R::holder), json::field("versions", &R::versions),
      json::field("owner", &R::owner), json::field("sentFolder", &R::sent_folder),
      json::field("library", &R::library), json::field("templates", &R::templates));
}

// The last part of a catalog path with every ".drp" ending taken off, letter case exact.
std::string template_name(std::string_view path);

// The ".drp" files of the view's shares announced for "artifacts", sorted by their names after
// full Unicode lower-casing (a stable sort). Looks on disk for other PCs' files.
std::vector<TemplateRow> workspace_templates(core::AppState& state, const WorkspaceView& view);

// Some member with the role owner has the view's address (ASCII case ignored).
bool is_workspace_owner(const WorkspaceView& view);

// The reply for a view already read. Blocking: it hashes the library copy's database (through
// `hashes`) and asks whether programs hold databases open.
ProjectVersions read_project_versions(core::AppState& state, const WorkspaceView& view,
                                      std::string_view project, DbHashCache& hashes);

// The command: the view from the service, then the rest on the blocking pool. Refuses the ids
// that are no project before anything is read.
boost::asio::awaitable<base::Result<ProjectVersions>> project_versions(core::App& app,
                                                                       std::int64_t workspace,
                                                                       std::string project,
                                                                       DbHashCache& hashes);

}  // namespace montaro::checkout
