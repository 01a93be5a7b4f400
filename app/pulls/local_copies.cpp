#include "app/pulls/local_copies.hpp"

#include <algorithm>
#include <system_error>

#include "app/core/app_state.hpp"
#include "app/core/settings.hpp"
#include "app/pulls/pull_rows.hpp"
#include "engine/blobs/catalog_check.hpp"

namespace montaro::pulls {

namespace {

// The text column of every row a query answers; errors end the list quietly.
template <class... Values>
void add_texts(sqlite::Db& db, std::vector<std::filesystem::path>& out, std::string_view sql,
               const Values&... values) {
  auto query = db.query(sql, values...);
  if (!query) return;
  for (;;) {
    auto row = query->step();
    if (!row || !*row) return;
    auto text = query->column_optional_text(0);
    if (!text || !*text || (*text)->empty()) continue;
    std::filesystem::path folder(**text);
    if (std::find(out.begin(), out.end(), folder) == out.end()) out.push_back(std::move(folder));
  }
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
  add_texts(db, folders, "SELECT dest FROM folder_places WHERE workspace_id = ?1 AND doc_id = ?2",
            workspace, doc_id);
  if (auto own = own_share_id(device, doc_id)) {
    add_texts(db, folders, "SELECT folder FROM shares WHERE id = ?1", *own);
  }
  if (announcement.project_folder && announcement.project) {
    add_texts(db, folders,
              "SELECT path FROM project_folders WHERE workspace_id = ?1 AND project = ?2",
              workspace, *announcement.project);
  }
  for (std::string& dest : pulls::pull_dests(db, workspace, doc_id)) {
    std::filesystem::path folder(std::move(dest));
    if (std::find(folders.begin(), folders.end(), folder) == folders.end()) {
      folders.push_back(std::move(folder));
    }
  }
  return folders;
}

std::optional<std::filesystem::path> find_local_file(
    const std::vector<std::filesystem::path>& folders, const shares::CatalogItem& item) {
  if (!engine::blobs::safe_relative_path(item.path)) return std::nullopt;
  for (const std::filesystem::path& folder : folders) {
    std::filesystem::path candidate = folder / item.path;
    std::error_code error;
    if (!std::filesystem::is_regular_file(candidate, error)) continue;
    const auto size = std::filesystem::file_size(candidate, error);
    if (!error && size == item.size) return candidate;
  }
  return std::nullopt;
}

}  // namespace montaro::pulls
