/*
 * Works out which shared folder and catalogue file a media path means, and where that file is on
 * this PC. Share documents become places; each place's written folders are joined with its
 * catalogue into an index keyed by the written path. Classification and the remap table both look
 * into that index and settle clashes with the same pick, so they agree on the share a path belongs
 * to. The index holds pointers into the vector of places, so that vector must stay unchanged while
 * the index is in use.
 */
#include "app/resolve_files/share_places.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <unordered_map>

#include "app/core/app_state.hpp"
#include "app/core/session.hpp"
#include "app/core/settings.hpp"
#include "app/documents/documents.hpp"
#include "app/places/path_match.hpp"
#include "app/places/project_folders.hpp"
#include "app/places/places.hpp"
#include "base/decimal.hpp"
#include "base/try.hpp"
#include "engine/blobs/catalog_check.hpp"

namespace montaro::resolve_files {
namespace {

namespace fs = std::filesystem;

// A path of a PC like this one: absolute, "/" between parts.
bool own_form(std::string_view path) {
  // A leading "/" alone doesn't decide: a path that windows_form claims keeps "\" between its
  // parts.
  return path.starts_with('/') && !places::windows_form(path);
}

// A catalogue path (always "/" between parts) below a folder written on some PC, in that PC's
// form.
std::string written_path(std::string_view folder, std::string_view relative) {
  // "D:\Footage" with "Day1/A.mov" gives "D:\Footage\Day1\A.mov". The Windows branch adds its "\"
  // without looking at the end of the folder, so callers pass a trimmed one; the other branch
  // looks, so that the root "/" doesn't become "//".
  std::string out(folder);
  if (own_form(folder)) {
    if (!out.ends_with('/')) out += '/';
    out += relative;
    return out;
  }
  out += '\\';
  for (char c : relative) out += c == '/' ? '\\' : c;
  return out;
}

}  // namespace

PlacePathIndex place_path_index(const std::vector<SharePlace>& places) {
  PlacePathIndex index;
  for (const SharePlace& place : places) {
    for (const std::string& folder : written_folders(place)) {
      const std::string_view trimmed = resolve::trim_folder(folder);
      // With no folder text a catalogue path would be indexed as if it lay directly below a root.
      if (trimmed.empty()) continue;
      for (const shares::CatalogItem& item : place.announcement.catalog) {
        std::string written = written_path(trimmed, item.path);
        // The key is taken first, because the written path is moved into the candidate on the next
        // line.
        std::string key = resolve::path_key(written);
        index[std::move(key)].push_back({std::move(written), &place, &item, trimmed.size()});
      }
    }
  }
  return index;
}

// `entries` must not be empty. Lists from place_path_index never are, since a key is created
// together with its first candidate.
const PlacePathCandidate& pick_place_candidate(const std::vector<PlacePathCandidate>& entries) {
  const PlacePathCandidate* best = &entries.front();
  for (const PlacePathCandidate& entry : entries) {
    // Ids compare as text, so "share:10:1" comes before "share:9:1". The `<=` lets a later
    // candidate of the same document replace an earlier one of equal folder length.
    if (entry.prefix_len > best->prefix_len ||
        (entry.prefix_len == best->prefix_len && entry.place->doc_id <= best->place->doc_id)) {
      best = &entry;
    }
  }
  if (entry_is_here(*best->place, *best->item)) return *best;
  const std::string& blake3 = best->item->blake3;
  // An item without a hash says nothing about its content; two empty hashes must not count as the
  // same file.
  if (!blake3.empty()) {
    for (const PlacePathCandidate& entry : entries) {
      if (entry.item->blake3 == blake3 && entry_is_here(*entry.place, *entry.item)) return entry;
    }
  }
  return *best;
}

std::vector<SharePlace> share_places(core::AppState& state, std::int64_t workspace,
                                     const std::vector<server::Doc>& docs) {
  // A missing or unreadable device id leaves this empty, and then no share counts as this PC's
  // own.
  const std::optional<std::int64_t> device =
      base::parse_decimal(core::get_setting(state, "server_device_id").value_or(""));
  std::vector<SharePlace> out;
  for (const server::Doc& doc : docs) {
    if (doc.id.size() < 6 || !doc.id.starts_with(documents::k_share_doc_prefix)) continue;
    auto announcement = shares::parse_share_announcement(doc.body);
    if (!announcement) continue;
    SharePlace place{.doc_id = doc.id, .announcement = std::move(*announcement)};
    place.own = device && doc.device_id.value == *device;
    if (place.own) {
      place.folder = place.announcement.folder_path;
    } else {
      auto connection = state.lock_database();
      // The outer value tells whether the lookup worked, the inner one whether a folder is
      // recorded. Without either the share simply has no folder here.
      if (auto dest = places::folder_place_dest(connection->db, workspace, doc.id); dest && *dest) {
        place.folder = std::move(**dest);
      }
    }
    out.push_back(std::move(place));
  }
  return out;
}

base::Result<std::vector<SharePlace>> workspace_share_places(core::AppState& state,
                                                             std::int64_t workspace) {
  MONTARO_TRY(auto docs, documents::workspace_docs(server::session_client(state),
                                                   server::WorkspaceId{workspace}));
  return share_places(state, workspace, docs);
}

std::string portable_project_folder(std::string_view doc_id) {
  // The other two arguments are constants, so the text depends on the document id alone and comes
  // out the same on every PC.
  return places::default_project_folder(doc_id, true, {});
}

std::vector<std::string> written_folders(const SharePlace& place) {
  const shares::ShareAnnouncement& a = place.announcement;
  // The announced and former folders of a project folder's share are passed over: its media are
  // written under the portable name only.
  if (a.project_folder) return {portable_project_folder(place.doc_id)};
  std::vector<std::string> out{a.folder_path};
  // Every folder multiplies the share's catalogue in the index: another PC's announcement gets a
  // bounded number of them, its latest moves.
  const std::size_t skipped = a.former_paths.size() > k_former_folders_read
                                  ? a.former_paths.size() - k_former_folders_read
                                  : 0;
  out.insert(out.end(), a.former_paths.begin() + static_cast<std::ptrdiff_t>(skipped),
             a.former_paths.end());
  return out;
}

std::optional<fs::path> entry_local_path(const SharePlace& place, const shares::CatalogItem& item) {
  // Catalogue paths come from other PCs, and one with ".." could lead out of the folder. For
  // entry_is_here no path means the file isn't here; build_remap_table then keeps the written
  // path.
  if (!place.folder || !engine::blobs::safe_relative_path(item.path)) return std::nullopt;
  return fs::path(*place.folder) / item.path;
}

bool entry_is_here(const SharePlace& place, const shares::CatalogItem& item) {
  const auto path = entry_local_path(place, item);
  if (!path) return false;
  struct stat info {};
  // A link is not the file, wherever it points.
  if (::lstat(path->c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  // Only the length is compared; the content is not read, which keeps the check cheap enough to
  // run for each media path.
  return static_cast<std::uint64_t>(info.st_size) == item.size;
}

std::set<std::string> all_media_paths(const std::set<std::string>& timeline_paths,
                                      const std::set<std::string>& media_pool_paths) {
  std::set<std::string> out = timeline_paths;
  out.insert(media_pool_paths.begin(), media_pool_paths.end());
  return out;
}

MediaClassification classify_media_paths(const std::set<std::string>& timeline_paths,
                                         const std::set<std::string>& media_pool_paths,
                                         const std::vector<SharePlace>& places) {
  // A path in both sets counts once, but two spellings of one Windows path stay two entries. Each
  // entry ends up as outside, here or missing, so these three add up to `clips`.
  const std::set<std::string> paths = all_media_paths(timeline_paths, media_pool_paths);
  MediaClassification out;
  out.clips = paths.size();
  const PlacePathIndex index = place_path_index(places);
  for (const std::string& path : paths) {
    const auto found = index.find(resolve::path_key(path));
    if (found == index.end()) {
      out.outside.push_back(path);
      continue;
    }
    const PlacePathCandidate& entry = pick_place_candidate(found->second);
    const std::string& doc_id = entry.place->doc_id;
    // A linear search over a vector keeps the shares in order of first hit. The count is raised
    // before the file is looked for, so it covers files here and missing ones alike.
    auto counted = std::find_if(out.per_share.begin(), out.per_share.end(),
                                [&](const ShareCount& c) { return c.doc_id == doc_id; });
    if (counted == out.per_share.end()) {
      out.per_share.push_back({doc_id, 1});
    } else {
      ++counted->count;
    }
    if (entry_is_here(*entry.place, *entry.item)) {
      ++out.here;
      continue;
    }
    auto missing = std::find_if(out.missing.begin(), out.missing.end(),
                                [&](const MissingFolder& m) { return m.doc_id == doc_id; });
    if (missing == out.missing.end()) {
      out.missing.push_back({doc_id, entry.place->announcement.folder_name, {}, 0});
      missing = out.missing.end() - 1;
    }
    // Two spellings of one missing file add its path and its size twice, matching how `clips`
    // counts them.
    missing->paths.push_back(entry.item->path);
    missing->bytes += entry.item->size;
  }
  return out;
}

// Builds folder pairs first, then adds single files only where those pairs would give another
// result than the picked candidate.
resolve::RemapTable build_remap_table(const std::vector<SharePlace>& places) {
  std::vector<resolve::FolderPair> own_pairs;
  std::vector<const SharePlace*> own_folders;
  for (const SharePlace& place : places) {
    if (place.own && !place.announcement.project_folder) {
      // Paths into this PC's own shared folders stay as they are.
      own_pairs.push_back({place.announcement.folder_path, place.announcement.folder_path});
      own_folders.push_back(&place);
    }
  }
  // Up to here the list holds just the current folders of own shares. A former folder is compared
  // with all of them, so that an old path which is now another own share's folder isn't redirected
  // away from it.
  const std::size_t current = own_pairs.size();
  for (const SharePlace* place : own_folders) {
    for (const std::string& former : place->announcement.former_paths) {
      const bool is_current =
          std::any_of(own_pairs.begin(), own_pairs.begin() + static_cast<std::ptrdiff_t>(current),
                      [&](const resolve::FolderPair& pair) {
                        return places::same_folder_text(pair.from, former);
                      });
      if (!is_current) own_pairs.push_back({former, place->announcement.folder_path});
    }
  }
  // This has to follow the loop above, where `current` counts pairs from the front of the list.
  std::erase_if(own_pairs, [](const resolve::FolderPair& pair) { return pair.from.empty(); });
  std::vector<resolve::FolderPair> pairs = std::move(own_pairs);
  for (const SharePlace& place : places) {
    // This PC's own project folders do go through here: their media are written under the portable
    // name and need a pair to the real folder. A share without a folder here gets none.
    if ((place.own && !place.announcement.project_folder) || !place.folder) continue;
    for (const std::string& folder : written_folders(place)) {
      if (!folder.empty()) pairs.push_back({folder, *place.folder});
    }
  }
  resolve::RemapTable table = resolve::trim_folder_list(std::move(pairs));

  // Single files the pairs would place wrongly: where the most specific share's copy is not the
  // one here, or the file is here under another share.
  const resolve::RemapTable folders_only{.folders = table.folders, .files = {}};
  for (const auto& [key, entries] : place_path_index(places)) {
    const PlacePathCandidate& entry = pick_place_candidate(entries);
    const SharePlace& place = *entry.place;
    std::string local;
    if (place.own && !place.announcement.project_folder) {
      local = written_path(resolve::trim_folder(place.announcement.folder_path), entry.item->path);
    } else if (auto here = entry_local_path(place, *entry.item)) {
      local = here->string();
    } else {
      // Suppose "D:\Footage" is at /data/Footage, while the narrower share "D:\Footage\Day1" has
      // no folder here. The pair would move "D:\Footage\Day1\C.mov" to /data/Footage/Day1/C.mov,
      // so a file entry keeps the path as written.
      local = entry.written;
    }
    const auto moved = resolve::remapped_folder(folders_only, entry.written);
    // Nothing is added when the pairs already lead to `local`, or when no pair applies and the
    // path should stay as written.
    if (moved ? *moved == local : entry.written == local) continue;
    table.files.emplace(key, std::move(local));
  }
  return table;
}

std::optional<std::string> path_in_folder(std::string_view path, std::string_view folder) {
  const std::string_view trimmed = resolve::trim_folder(folder);
  // An empty folder contains nothing, rather than every path.
  if (trimmed.empty()) return std::nullopt;
  auto rest = places::rest_below(path, trimmed);
  if (!rest || rest->empty()) return std::nullopt;
  std::replace(rest->begin(), rest->end(), '\\', '/');
  return rest;
}

}  // namespace montaro::resolve_files
