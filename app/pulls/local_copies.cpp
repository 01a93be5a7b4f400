#include "app/pulls/local_copies.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "app/core/app_state.hpp"
#include "app/core/settings.hpp"
#include "app/places/places.hpp"
#include "app/places/project_folders.hpp"
#include "app/pulls/pull_rows.hpp"
#include "app/shares/share_db.hpp"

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

// Several development profiles on one PC then treat one another's shares as other PCs'.
bool separate_pcs() {
  return std::getenv("MONTARO_PROFILE") != nullptr &&
         std::getenv("MONTARO_SEPARATE_PCS") != nullptr;
}

// Another PC's folder is a place here only where this PC shares that very folder itself: the
// text comes from the other PC and must not point this PC at a folder of its choosing.
bool is_own_shared_folder(sqlite::Db& db, const std::string& folder) {
  auto stored = shares::stored_shares(db);
  if (!stored) return false;
  return std::any_of(stored->begin(), stored->end(),
                     [&](const shares::StoredShare& s) { return s.folder == folder; });
}

}  // namespace

std::optional<std::string_view> doc_device_part(std::string_view doc_id) {
  const std::size_t first = doc_id.find(':');
  if (first == std::string_view::npos) return std::nullopt;
  const std::string_view rest = doc_id.substr(first + 1);
  return rest.substr(0, rest.find(':'));
}

std::vector<std::filesystem::path> share_folders_here(
    core::AppState& state, std::int64_t workspace, const std::string& doc_id,
    const shares::ShareAnnouncement& announcement) {
  const std::optional<std::string> device = core::get_setting(state, "server_device_id");
  const std::optional<std::string_view> device_part = doc_device_part(doc_id);
  const bool other_pc =
      device_part.has_value() != device.has_value() || (device_part && *device_part != *device);
  std::vector<std::filesystem::path> folders;
  auto connection = state.lock_database();
  sqlite::Db& db = connection->db;
  if (auto place = places::folder_place_dest(db, workspace, doc_id); place && *place) {
    // The place chosen for the share is the only one searched; a relative one means nothing.
    if (std::filesystem::path(**place).is_absolute()) add_folder(folders, **place);
    return folders;
  }
  const std::string& announced = announcement.folder_path;
  const bool candidate = !announced.empty() && !(other_pc && separate_pcs()) &&
                         !(other_pc && announcement.project_folder);
  if (candidate && (other_pc ? is_own_shared_folder(db, announced)
                             : std::filesystem::path(announced).is_absolute())) {
    add_folder(folders, announced);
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
  std::erase_if(folders, [](const std::filesystem::path& f) { return !f.is_absolute(); });
  return folders;
}

std::optional<std::filesystem::path> file_on_this_pc(core::AppState& state, std::int64_t workspace,
                                                     const std::string& doc_id,
                                                     const shares::ShareAnnouncement& announcement,
                                                     const shares::CatalogItem& item) {
  return find_local_file(share_folders_here(state, workspace, doc_id, announcement), item);
}

}  // namespace montaro::pulls
