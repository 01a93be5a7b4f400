#include "app/pulls/local_copies.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>

#include "app/core/app_state.hpp"
#include "app/core/settings.hpp"
#include "app/places/places.hpp"
#include "app/places/project_folders.hpp"
#include "app/pulls/pull_rows.hpp"
#include "app/shares/share_db.hpp"
#include "base/beneath.hpp"
#include "engine/blobs/catalog_check.hpp"

namespace montaro::pulls {

namespace {

// A folder the list doesn't hold yet; an empty text is none.
void add_folder(std::vector<std::filesystem::path>& out, const std::string& text) {
  if (text.empty()) return;
  std::filesystem::path folder(text);
  if (std::find(out.begin(), out.end(), folder) == out.end()) out.push_back(std::move(folder));
}

// The share id of one of this PC's own documents, "share:<this device>:<id>".
std::optional<std::int64_t> own_share_id(const std::optional<std::string>& device,
                                         const std::string& doc_id) {
  if (!device) return std::nullopt;
  const std::string prefix = "share:" + *device + ":";
  if (!doc_id.starts_with(prefix)) return std::nullopt;
  return shares::parse_i64(std::string_view(doc_id).substr(prefix.size()));
}

}  // namespace

std::vector<std::filesystem::path> share_folders_here(
    core::AppState& state, std::int64_t workspace, const std::string& doc_id,
    const shares::ShareAnnouncement& announcement) {
  const std::optional<std::string> device = core::get_setting(state, "server_device_id");
  std::vector<std::filesystem::path> folders;
  auto connection = state.lock_database();
  sqlite::Db& db = connection->db;
  if (auto place = places::folder_place_dest(db, workspace, doc_id); place && *place) {
    add_folder(folders, **place);
  }
  if (auto own = own_share_id(device, doc_id)) {
    if (auto folder = shares::share_folder(db, *own); folder && *folder)
      add_folder(folders, **folder);
  }
  if (announcement.project_folder && announcement.project) {
    auto row = places::project_folder_row(db, workspace, *announcement.project);
    if (row && *row && (*row)->path) add_folder(folders, *(*row)->path);
  }
  for (const std::string& dest : pulls::pull_dests(db, workspace, doc_id))
    add_folder(folders, dest);
  return folders;
}

std::optional<std::filesystem::path> find_local_file(
    const std::vector<std::filesystem::path>& folders, const shares::CatalogItem& item) {
  if (!engine::blobs::safe_relative_path(item.path)) return std::nullopt;
  const auto [parent, leaf_view] = base::split_parent(item.path);
  const std::string leaf(leaf_view);
  for (const std::filesystem::path& folder : folders) {
    // Reached beneath the folder without following a link: a link inside the share, on the way
    // or at the end, never makes a file elsewhere count as the share's.
    auto root = base::open_folder(folder);
    if (!root) continue;
    auto at = base::open_folder_beneath(root->get(), parent);
    if (!at) continue;
    struct stat st {};
    if (::fstatat(at->get(), leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
      continue;
    if (static_cast<std::uint64_t>(st.st_size) == item.size) return folder / item.path;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> file_on_this_pc(core::AppState& state, std::int64_t workspace,
                                                     const std::string& doc_id,
                                                     const shares::ShareAnnouncement& announcement,
                                                     const shares::CatalogItem& item) {
  return find_local_file(share_folders_here(state, workspace, doc_id, announcement), item);
}

}  // namespace montaro::pulls
