/*
 * Keeps links and recorded folder places right after a folder has moved. restore_links works on
 * the disk: it finds links that led into the old folder, replaces them with links into the new one
 * and records each in the `links` table. repoint_pulls works on the database alone and rewrites
 * the places below the old folder, with the pulls that used them. Both split a path into the moved
 * folder and the rest below it, then put the rest under the new folder.
 */
#include "app/places/folder_links.hpp"

#include <algorithm>
#include <filesystem>

#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/places/detail/folder_paths.hpp"
#include "app/places/path_match.hpp"
#include "app/places/places.hpp"
#include "app/places/project_folders.hpp"
#include "base/clock.hpp"
#include "base/try.hpp"
#include "platform/folder_link.hpp"
#include "sqlite/row.hpp"

namespace montaro::places {

namespace {

namespace fs = std::filesystem;

using detail::below;
using detail::normal_path;

// Returns what was read so far when the query fails, so a database error means fewer links to look
// at and not a failed move. The lock is released on return, which lets restore_links take it again
// for each link.
std::vector<std::string> recorded_links(core::AppState& state) {
  std::vector<std::string> links;
  auto connection = state.lock_database();
  auto query = connection->db.prepare("SELECT link, target FROM links ORDER BY link");
  if (!query) return links;
  for (;;) {
    auto row = query->step();
    if (!row || !*row) return links;
    auto link = query->column_text(0);
    if (link) links.push_back(std::move(link).value());
  }
}

// The new folder followed by the rest of a place below the old one, in the new folder's form.
std::string moved_place(std::string_view new_folder, const std::string& rest) {
  if (rest.empty()) return std::string(new_folder);
  // A folder written the Windows way is joined as text, because fs::path here would put a "/"
  // between. Trailing separators go first: "D:\New\" and "a" give "D:\New\a", not a doubled "\".
  if (places::windows_form(new_folder)) {
    std::string_view folder = new_folder;
    while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/'))
      folder.remove_suffix(1);
    return std::string(folder) + "\\" + rest;
  }
  return (fs::path(new_folder) / rest).string();
}

}  // namespace

// Updating an existing row touches only target and time, so a link marked temporary stays so when
// it is pointed elsewhere.
base::Status upsert_link(sqlite::Db& db, std::string_view link, std::string_view target,
                         const base::Clock& clock) {
  const std::int64_t at = base::unix_seconds(clock);
  return db.run(
      "INSERT INTO links (link, target, at) VALUES (?1, ?2, ?3) ON CONFLICT(link) DO UPDATE SET "
      "target = excluded.target, at = excluded.at",
      link, target, at);
}

namespace {

struct LinkRow {
  std::string link;
  std::string target;
};
// Ties the columns to the members for reading rows. The pointer only selects the type and is not
// used.
constexpr auto sqlite_row(const LinkRow*) {
  return sqlite::row<LinkRow>("LinkRow", sqlite::column("link", &LinkRow::link),
                              sqlite::column("target", &LinkRow::target));
}

}  // namespace

base::Result<std::vector<std::pair<std::string, std::string>>> temporary_links(sqlite::Db& db) {
  MONTARO_TRY(auto rows,
              sqlite::query_rows<LinkRow>(db, "SELECT " + sqlite::select_list<LinkRow>() +
                                                  " FROM links WHERE temporary = 1"));
  std::vector<std::pair<std::string, std::string>> links;
  for (auto& row : rows) links.emplace_back(std::move(row.link), std::move(row.target));
  return links;
}

// Changes an existing row only; a link not recorded yet must go through upsert_link first, or
// nothing is marked.
base::Status mark_link_temporary(sqlite::Db& db, std::string_view link) {
  return db.run("UPDATE links SET temporary = 1 WHERE link = ?1", link);
}

// Returns how many links were remade. Links that can't be read, lead elsewhere or have no folder
// waiting in the new place are skipped, so one bad link does not stop the others.
std::uint64_t restore_links(core::AppState& state, std::string_view old_folder,
                            std::string_view new_folder, const std::vector<std::string>& further) {
  std::error_code ec;
  // While something still stands at the old place its links still lead somewhere, so none is
  // touched.
  if (fs::exists(fs::status(old_folder, ec))) return 0;
  const fs::path key = normal_path(old_folder);
  std::vector<std::string> paths = recorded_links(state);
  paths.insert(paths.end(), further.begin(), further.end());
  // A link may be both recorded and in `further`. Sorting puts equal paths side by side, which
  // std::unique needs in order to drop them.
  std::sort(paths.begin(), paths.end());
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());

  std::uint64_t remade = 0;
  for (const std::string& path : paths) {
    auto target = platform::link_target(path);
    if (!target || !*target) continue;
    fs::path leads_to = **target;
    // A relative target counts from the link's own folder: /w/l leading to "old/x" means /w/old/x.
    if (leads_to.is_relative()) leads_to = fs::path(path).parent_path() / leads_to;
    auto rest = below(normal_path(leads_to), key);
    if (!rest) continue;
    // With /old moved to /new, a link to /old/sub gets "sub" and leads to /new/sub. An empty rest
    // is handled apart because joining an empty path would add a trailing "/".
    const fs::path place = rest->empty() ? fs::path(new_folder) : fs::path(new_folder) / *rest;
    if (!fs::is_directory(place, ec)) continue;
    // One rename puts the new link over the old one: a failure leaves the old link standing.
    if (!platform::replace_link(path, place)) continue;
    {
      // The lock is held for this one row and not during the disk work. The link already stands by
      // now, so it counts as remade even if recording it fails.
      auto connection = state.lock_database();
      (void)upsert_link(connection->db, path, place.string(), state.services().clock);
    }
    ++remade;
  }
  return remade;
}

// With /a moved to /b, a place at /a/x becomes /b/x; places outside the old folder stay. It stops
// at the first error and does not take back rows already written, so a caller that needs all or
// nothing must wrap it in a transaction.
base::Status repoint_pulls(sqlite::Db& db, std::string_view old_folder, std::string_view new_folder,
                           const base::Clock& clock) {
  auto places = places::all_folder_places(db);
  if (!places) return base::fail(base::error_text(places.error()));
  for (const places::FolderPlaceRow& place : *places) {
    const std::optional<std::string> rest = places::rest_below(place.dest, old_folder);
    if (!rest) continue;
    const std::string moved = moved_place(new_folder, *rest);
    auto written = upsert_folder_place(db, place.workspace_id, place.doc_id, moved, "moved", clock);
    if (!written) return base::fail(base::error_text(written.error()));
    // Only a destination written exactly as the old place follows it.
    auto followed =
        db.run("UPDATE pulls SET dest = ?4 WHERE workspace_id = ?1 AND doc_id = ?2 AND dest = ?3",
               place.workspace_id, place.doc_id, place.dest, moved);
    if (!followed) return base::fail(base::error_text(followed.error()));
  }
  return {};
}

}  // namespace montaro::places
