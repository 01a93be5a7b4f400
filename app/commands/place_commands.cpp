// Where other PCs' shared folders go on this PC: the downloads root, the drives, the place a
// shared folder would get and the places recorded for a workspace, and opening a folder.

#include "app/commands/arg_records.hpp"
#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "app/places/downloads_root.hpp"
#include "app/places/places.hpp"
#include "app/shares/fetch_announcement.hpp"
#include "app/storage/storage_report.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"
#include "json/records.hpp"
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

// A workspace's shared folder, by its announcement's id.
struct SharedFolderArgs {
  std::int64_t workspace = 0;
  std::string doc_id;
};
constexpr auto json_record(const SharedFolderArgs*) {
  return json::record<SharedFolderArgs>("SharedFolderArgs",
                                        json::field("workspace", &SharedFolderArgs::workspace),
                                        json::field("docId", &SharedFolderArgs::doc_id));
}

base::Result<std::string> download_target(Call& call, const SharedFolderArgs& args) {
  MONTARO_TRY(auto place, shares::download_place_for(*call.state, args.workspace, args.doc_id));
  return shown(place);
}

base::Result<std::vector<places::PlaceRecord>> workspace_places(Call& call,
                                                                const WorkspaceArgs& args) {
  auto connection = call.state->lock_database();
  return places::workspace_places(connection->db, args.workspace);
}

base::Result<Done> set_downloads_folder(Call& call, const PathArgs& args) {
  MONTARO_TRY_VOID(places::set_downloads_root(*call.state, args.path));
  return Done{};
}

struct DownloadsFolderView {
  std::optional<std::string> path;
  std::optional<std::uint64_t> free;  // of the file system that holds it; none when unknown
};
constexpr auto json_record(const DownloadsFolderView*) {
  using V = DownloadsFolderView;
  return json::record<V>("DownloadsFolderView", json::field("path", &V::path),
                         json::field("free", &V::free));
}

base::Result<DownloadsFolderView> downloads_folder(Call& call, const NoArgs&) {
  DownloadsFolderView view;
  if (const auto root = places::downloads_root_dir(*call.state)) {
    view.path = shown(root->native());
    // The file system that really holds the folder, not the drive whose mount point is a prefix
    // of it: a folder on a file system mounted inside another one has the free space of its own.
    if (const auto space = storage::space_holding(*root, storage::real_drive_system()))
      view.free = space->free;
  }
  return view;
}

base::Result<std::vector<platform::DriveInfo>> list_drives(Call&, const NoArgs&) {
  std::vector<platform::DriveInfo> drives = platform::fixed_drives();
  for (platform::DriveInfo& drive : drives) {
    drive.root = shown(drive.root);
    drive.label = shown(drive.label);
  }
  return drives;
}

base::Result<Done> open_folder(Call&, const PathArgs& args) {
  MONTARO_TRY_VOID(core::open_in_explorer(args.path));
  return Done{};
}

}  // namespace

void add_place_commands(Dispatcher& dispatcher) {
  dispatcher.add("download_target", typed(download_target));
  dispatcher.add("workspace_places", typed(workspace_places));
  dispatcher.add("set_downloads_folder", typed(set_downloads_folder));
  dispatcher.add("downloads_folder", typed(downloads_folder));
  dispatcher.add("list_drives", typed(list_drives, ErrorReply::user_error, false));
  dispatcher.add("open_folder", typed(open_folder, ErrorReply::user_error, false));
}

}  // namespace montaro::commands::detail
