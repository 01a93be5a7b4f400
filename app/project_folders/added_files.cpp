/*
 * Works out which files of a share's folder are its user's own by ruling out what came from
 * elsewhere. project_added_files looks up the share, fetches the workspace's documents and has
 * read_foreign_files turn them and the database rows into a ForeignFiles. added_files_task then
 * walks the folder and puts each file to counts_as_added. Paths are compared lower-cased and
 * relative to the folder, so both sides must go through the same lowering. The database lock is
 * held in short blocks, and neither the service request nor the folder walk runs under it.
 */
#include "app/project_folders/added_files.hpp"

#include <algorithm>

#include "app/core/app_state.hpp"
#include "app/core/session.hpp"
#include "app/core/settings.hpp"
#include "app/documents/documents.hpp"
#include "app/places/path_match.hpp"
#include "app/places/project_folders.hpp"
#include "app/project_folders/digest_cache.hpp"
#include "app/shares/announcement.hpp"
#include "base/ascii.hpp"
#include "base/unicode.hpp"
#include "engine/blobs/fs_ops.hpp"
#include "sqlite/row.hpp"

namespace montaro::project_folders {

namespace {

// One text per row: a received path, or a key of a download's `expected` object.
struct AddedTextRow {
  std::string text;
};
constexpr auto sqlite_row(const AddedTextRow*) {
  return sqlite::row<AddedTextRow>("AddedTextRow", sqlite::column("text", &AddedTextRow::text));
}

base::Result<std::vector<std::string>> text_rows(base::Result<std::vector<AddedTextRow>> rows) {
  if (!rows) return base::fail(std::move(rows).error());
  std::vector<std::string> texts;
  texts.reserve(rows->size());
  for (AddedTextRow& row : *rows) texts.push_back(std::move(row.text));
  return texts;
}

bool ends_with_any(std::string_view text, std::initializer_list<std::string_view> ends) {
  return std::any_of(ends.begin(), ends.end(),
                     [&](std::string_view e) { return text.ends_with(e); });
}

// The part of `path` strictly inside `folder`, "/"-joined in the path's own case; none for the
// folder itself or a path elsewhere.
std::optional<std::string> part_inside(std::string_view path, std::string_view folder) {
  auto rest = places::rest_below(path, folder);
  if (!rest || rest->empty()) return std::nullopt;
  std::replace(rest->begin(), rest->end(), '\\', '/');
  return rest;
}

// The folder of a relative path up to its last "/", or the whole path at the top.
std::string_view copy_folder(std::string_view lowered) {
  // "footage/big/copy.mov" gives "footage/big", while "top.mov" gives itself. So a file at the top
  // matches just a copy of the same name, and one in a folder can match a copy with another name.
  const auto slash = lowered.rfind('/');
  return slash == std::string_view::npos ? lowered : lowered.substr(0, slash);
}

struct KeptAnnouncement {
  std::int64_t device_id = 0;
  shares::ShareAnnouncement announcement;
};

// An empty project stands for no project, so it matches a missing value but not a stored empty
// string.
bool same_project(const std::optional<std::string>& of, std::string_view project) {
  return project.empty() ? !of.has_value() : (of && *of == project);
}

}  // namespace

bool is_skipped_project_file(std::string_view relative) {
  // The parts below are views into this string, so it must outlive them. Lowering it first makes
  // each name test ignore case.
  const std::string lowered = base::lower_full(relative);
  std::vector<std::string_view> parts;
  // "a/b.tmp" splits into "a" and "b.tmp". A path without "/" gives one part, so parts.back()
  // below has an element even for an empty path.
  for (std::size_t start = 0;;) {
    const std::size_t slash = lowered.find('/', start);
    parts.push_back(std::string_view(lowered).substr(
        start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  for (std::string_view part : parts) {
    if (part.starts_with(".") || part.starts_with("~$")) return true;
  }
  // The last part is the file's own name and is left out here: a file called "cacheclip" isn't
  // skipped, a file inside such a folder is.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const std::string_view folder = parts[i];
    if (folder == "cacheclip" || folder == "optimizedmedia" || folder.ends_with(".montaro-moving"))
      return true;
    if (i == 0 && folder == "resolve projects") return true;
  }
  const std::string_view name = parts.back();
  return name == "desktop.ini" || name == "thumbs.db" ||
         ends_with_any(name, {".partial", ".crdownload", ".part", ".tmp", ".lnk"});
}

base::Result<std::vector<std::string>> received_paths(sqlite::Db& db, std::int64_t workspace,
                                                      std::string_view doc_id) {
  return text_rows(sqlite::query_rows<AddedTextRow>(
      db, "SELECT path FROM received WHERE workspace_id = ?1 AND doc_id = ?2", workspace, doc_id));
}

bool has_unopened_share_doc(const std::vector<server::Doc>& docs) {
  return std::any_of(docs.begin(), docs.end(), [](const server::Doc& doc) {
    return doc.id.starts_with(documents::k_share_doc_prefix) && doc.body.empty();
  });
}

ForeignFilesRead read_foreign_files(core::AppState& state, std::int64_t share_id,
                                    std::int64_t workspace, std::string_view project,
                                    std::string_view folder, const std::vector<server::Doc>& docs,
                                    std::set<std::string> published) {
  ForeignFilesRead read;
  ForeignFiles& out = read.files;

  // Announcements once per call, a later document of one id replacing an earlier one.
  std::map<std::string, KeptAnnouncement> announcements;
  for (const server::Doc& doc : docs) {
    if (!doc.id.starts_with(documents::k_share_doc_prefix)) continue;
    // A body that doesn't parse is passed over and leaves `complete` true. Empty bodies are caught
    // by has_unopened_share_doc, which project_added_files calls first.
    auto parsed = shares::parse_share_announcement(doc.body);
    if (!parsed) continue;
    announcements.insert_or_assign(doc.id,
                                   KeptAnnouncement{doc.device_id.value, std::move(*parsed)});
  }

  // Stays -1 when the setting is absent or isn't a number; an announcement of this PC is then
  // treated like another PC's.
  std::int64_t this_device = -1;
  {
    auto connection = state.lock_database();
    sqlite::Db& db = connection->db;
    if (auto device = core::read_setting(*connection, "server_device_id")) {
      if (*device) this_device = shares::parse_i64(**device).value_or(-1);
    } else {
      read.complete = false;
    }

    auto place_rows = places::all_folder_places(db);
    if (!place_rows) read.complete = false;
    for (const places::FolderPlaceRow& place :
         place_rows ? *place_rows : std::vector<places::FolderPlaceRow>{}) {
      const auto inside = part_inside(place.dest, folder);
      if (!inside) continue;
      DownloadPlaceFiles entry;
      // The closing "/" keeps "dl/" from matching "dlx/a.mov".
      entry.prefix = base::lower_full(*inside) + "/";
      // The keys of `expected` are paths still to come. A finished download's keys don't count
      // here; what it fetched is read from `received` below.
      auto expected = text_rows(sqlite::query_rows<AddedTextRow>(
          db,
          "SELECT e.key FROM pulls p, json_each(p.expected) e WHERE p.workspace_id = ?1 AND "
          "p.doc_id = ?2 AND p.expected IS NOT NULL AND p.status != 'done'",
          place.workspace_id, place.doc_id));
      if (!expected) read.complete = false;
      for (const std::string& key : expected ? *expected : std::vector<std::string>{})
        entry.expected.insert(base::lower_full(key));
      // The announcements come from this workspace's documents, so a place of another workspace
      // must not be matched to one by its document id alone.
      if (place.workspace_id == workspace) {
        if (auto found = announcements.find(place.doc_id); found != announcements.end()) {
          for (const shares::CatalogItem& item : found->second.announcement.catalog)
            entry.expected.insert(base::lower_full(item.path));
        }
      }
      auto received = received_paths(db, place.workspace_id, place.doc_id);
      if (!received) read.complete = false;
      for (const std::string& path : received ? *received : std::vector<std::string>{})
        entry.received.insert(base::lower_full(path));
      out.download_places.push_back(std::move(entry));
    }

    auto share_rows = places::all_shares(db);
    if (!share_rows) read.complete = false;
    for (const places::ShareRow& share :
         share_rows ? *share_rows : std::vector<places::ShareRow>{}) {
      if (share.id == share_id || share.workspace_id != workspace) continue;
      if (!same_project(share.project, project)) continue;
      if (auto inside = part_inside(share.folder, folder))
        out.nested_shares.push_back(base::lower_full(*inside) + "/");
    }
  }

  // This filter comes after the places took their lists, so an announcement of another project
  // still fills `expected` above but gives no copies.
  for (const auto& [id, kept] : announcements) {
    if (kept.device_id == this_device || !same_project(kept.announcement.project, project))
      continue;
    for (const shares::CatalogItem& item : kept.announcement.catalog) {
      // In a folder the file's name isn't part of the key: "Footage/A.mov" of 10 bytes goes under
      // {"footage", 10}, where a renamed copy is found too.
      const std::string lowered = base::lower_full(item.path);
      out.other_copies[CopyKey{std::string(copy_folder(lowered)), item.size}].push_back(
          item.sha256);
    }
  }
  out.published = std::move(published);
  return read;
}

ForeignFiles pending_expected_files(core::AppState& state, std::int64_t share_id,
                                    std::int64_t workspace, std::string_view project,
                                    std::string_view folder, const std::vector<server::Doc>& docs,
                                    std::set<std::string> published) {
  return read_foreign_files(state, share_id, workspace, project, folder, docs, std::move(published))
      .files;
}

// The order of the tests decides. Being skipped, nested or received rules a file out even if it
// was published; being published outranks `expected` and copies.
bool counts_as_added(const ForeignFiles& foreign, const engine::blobs::WalkEntry& file) {
  const std::optional<FileStamp> stamp = stamp_of(file);
  // Pipes, sockets and devices are never published, so they are never added either.
  if (!stamp || !file.regular) return false;
  const std::string lowered = base::lower_full(file.relative);
  if (is_skipped_project_file(file.relative)) return false;
  for (const std::string& nested : foreign.nested_shares) {
    if (lowered.starts_with(nested)) return false;
  }
  // The innermost place the file lies in; of places with the same folder, the last.
  const DownloadPlaceFiles* place = nullptr;
  // Prefixes that pass are all prefixes of the same path, so the longest is the innermost: for
  // "dl/clips/mine.mov", "dl/clips/" wins over "dl/". The outer place's lists are then not
  // consulted at all.
  for (const DownloadPlaceFiles& candidate : foreign.download_places) {
    if (!lowered.starts_with(candidate.prefix)) continue;
    if (place == nullptr || candidate.prefix.size() >= place->prefix.size()) place = &candidate;
  }
  const std::string rest = place ? lowered.substr(place->prefix.size()) : std::string();
  if (place && place->received.contains(rest)) return false;
  // Once published, a file stays added although a download now expects one of its name or
  // another PC holds a copy of it.
  if (foreign.published.contains(lowered)) return true;
  if (place && place->expected.contains(rest)) return false;
  // Looking up folder and size first means a file is hashed just when another PC announced a
  // possible match.
  const auto copies =
      foreign.other_copies.find(CopyKey{std::string(copy_folder(lowered)), stamp->size});
  if (copies != foreign.other_copies.end()) {
    auto digest = cached_file_sha256(file.full, *stamp);
    // Without a digest a copy can't be ruled out, so the file is left out rather than published as
    // this PC's own.
    if (!digest) return false;
    for (const std::string& other : copies->second) {
      if (base::same_ignoring_ascii_case(*digest, other)) return false;
    }
  }
  return true;
}

std::optional<AddedFiles> added_files_task(const std::filesystem::path& folder,
                                           const ForeignFiles& foreign) {
  auto files = engine::blobs::walk_folder(folder);
  // No value means the folder couldn't be walked, which differs from an empty set: that says
  // nothing was added.
  if (!files) return std::nullopt;
  AddedFiles added;
  for (const engine::blobs::WalkEntry& file : *files) {
    if (counts_as_added(foreign, file)) added.insert(file.relative);
  }
  return added;
}

std::optional<AddedFiles> project_added_files(core::AppState& state, std::int64_t share_id,
                                              const std::set<std::string>& published) {
  std::optional<places::ShareRow> share;
  {
    // This lock ends with the block, before the service is asked and before read_foreign_files
    // takes it again.
    auto connection = state.lock_database();
    auto rows = places::all_shares(connection->db);
    if (!rows) return std::nullopt;
    for (places::ShareRow& row : *rows) {
      if (row.id == share_id) share = std::move(row);
    }
  }
  if (!share || !share->workspace_id) return std::nullopt;
  const std::string project = share->project.value_or("");

  auto docs = documents::workspace_docs(server::session_client(state),
                                        server::WorkspaceId{*share->workspace_id});
  // An unopened announcement may list copies of files in this folder, which would then count as
  // added.
  if (!docs || has_unopened_share_doc(*docs)) return std::nullopt;

  ForeignFilesRead foreign = read_foreign_files(state, share_id, *share->workspace_id, project,
                                                share->folder, *docs, published);
  // Without every download's files, a download's files could go out as this PC's own.
  if (!foreign.complete) return std::nullopt;
  return added_files_task(std::filesystem::path(share->folder), foreign.files);
}

}  // namespace montaro::project_folders
