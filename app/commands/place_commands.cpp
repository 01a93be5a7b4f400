// Where other PCs' shared folders go on this PC: the downloads root, the drives, the place a
// shared folder would get and the places recorded for a workspace, and opening a folder.

#include "app/commands/detail/core_commands.hpp"
#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "app/json/records.hpp"
#include "app/pulls/downloads_root.hpp"
#include "app/pulls/places.hpp"
#include "base/utf8.hpp"
#include "platform/drives.hpp"

namespace montaro::platform {

constexpr auto json_record(const DriveInfo*) {
  return json::record<DriveInfo>(
      "DriveInfo", json::field("root", &DriveInfo::root), json::field("label", &DriveInfo::label),
      json::field("total", &DriveInfo::total), json::field("free", &DriveInfo::free));
}

}  // namespace montaro::platform

namespace montaro::commands::detail {

namespace {

// Mount points and labels are bytes on this system; the page reads text.
std::string shown(std::string_view text) {
  return base::lossy_utf8(text, base::Lossy::each_maximal_part);
}

base::Result<std::string> download_target(Call& call) {
  auto workspace = call.args.required<std::int64_t>("workspace");
  if (!workspace) return base::fail(std::move(workspace).error());
  auto doc_id = call.args.required<std::string>("docId");
  if (!doc_id) return base::fail(std::move(doc_id).error());
  auto place = pulls::download_place_for(*call.state, *workspace, *doc_id);
  if (!place) return base::fail(std::move(place).error());
  return json::quote(shown(*place));
}

base::Result<std::string> workspace_places(Call& call) {
  auto workspace = call.args.required<std::int64_t>("workspace");
  if (!workspace) return base::fail(std::move(workspace).error());
  auto connection = call.state->lock_database();
  auto places = pulls::workspace_places(connection->db, *workspace);
  if (!places) return base::fail(std::move(places).error());
  return json::to_json(*places);
}

base::Result<std::string> set_downloads_folder(Call& call) {
  auto path = call.args.required<std::string>("path");
  if (!path) return base::fail(std::move(path).error());
  auto set = pulls::set_downloads_root(*call.state, *path);
  if (!set) return base::fail(std::move(set).error());
  return std::string("null");
}

struct DownloadsFolderView {
  std::optional<std::string> path;
  std::optional<std::uint64_t> free;  // none off the fixed drives
};
constexpr auto json_record(const DownloadsFolderView*) {
  using V = DownloadsFolderView;
  return json::record<V>("DownloadsFolderView", json::field("path", &V::path),
                         json::field("free", &V::free));
}

base::Result<std::string> downloads_folder(Call& call) {
  DownloadsFolderView view;
  if (const auto root = pulls::downloads_root_dir(*call.state)) {
    view.path = shown(root->native());
    if (const auto drive = pulls::drive_of(*root, platform::fixed_drives()))
      view.free = drive->free;
  }
  return json::to_json(view);
}

base::Result<std::string> list_drives(Call&) {
  std::vector<platform::DriveInfo> drives = platform::fixed_drives();
  for (platform::DriveInfo& drive : drives) {
    drive.root = shown(drive.root);
    drive.label = shown(drive.label);
  }
  return json::to_json(drives);
}

base::Result<std::string> open_folder(Call& call) {
  auto path = call.args.required<std::string>("path");
  if (!path) return base::fail(std::move(path).error());
  auto opened = core::open_in_explorer(*path);
  if (!opened) return base::fail(std::move(opened).error());
  return std::string("null");
}

}  // namespace

void add_place_commands(Dispatcher& dispatcher) {
  dispatcher.add("download_target", {download_target});
  dispatcher.add("workspace_places", {workspace_places});
  dispatcher.add("set_downloads_folder", {set_downloads_folder});
  dispatcher.add("downloads_folder", {downloads_folder});
  dispatcher.add("list_drives", {list_drives, ErrorReply::user_error, false});
  dispatcher.add("open_folder", {open_folder, ErrorReply::user_error, false});
}

}  // namespace montaro::commands::detail
