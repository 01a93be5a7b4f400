/*
 * Lists the files from outside a project that its .drp files refer to. The workspace's shared
 * places are gathered first; those announced for the project supply the .drp files, and the media
 * paths read from these are looked up in an index over all the places. A match outside the project
 * becomes an Asset described by the share it lies in. Media paths are kept in a cache shared by
 * the whole process, keyed by content hash, so an edited .drp with a new hash is read afresh.
 */
#include "app/assets/used_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <map>
#include <optional>
#include <utility>

#include "app/assets/asset_entry.hpp"
#include "app/pulls/local_copies.hpp"
#include "app/resolve/drp_file.hpp"
#include "app/resolve/remap_table.hpp"
#include "app/resolve_files/share_places.hpp"
#include "app/shares/announcement.hpp"
#include "base/beneath.hpp"
#include "base/guarded.hpp"
#include "base/unicode.hpp"
#include "base/unique_fd.hpp"
#include "platform/process.hpp"

namespace montaro::assets {

namespace {

// A .drp is an archive of texts of at most 1 GiB together; the file is not read past a little
// more than that.
constexpr std::uint64_t k_largest_drp = resolve::k_drp_text_budget + (16u << 20);

using DrpMediaCache = std::map<std::string, std::vector<std::string>>;

base::Guarded<DrpMediaCache>& drp_media_cache() {
  static base::Guarded<DrpMediaCache> cache("drp media cache");
  return cache;
}

std::optional<std::string> read_drp_bytes(const std::filesystem::path& file) {
  // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link.
  base::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd) return std::nullopt;
  // Asks about the open descriptor, not the path, so the file checked is the one that is read.
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) > k_largest_drp)
    return std::nullopt;
  auto bytes = platform::read_to_end(fd.get());
  // The size is tested again because the file may have grown since fstat.
  if (!bytes || bytes->size() > k_largest_drp) return std::nullopt;
  return std::move(*bytes);
}

std::vector<std::string> read_media_paths(const std::filesystem::path& file) {
  const std::optional<std::string> bytes = read_drp_bytes(file);
  if (!bytes) return {};
  auto paths = resolve::drp_media_paths(*bytes);
  if (!paths) return {};
  // The set sorts the paths and drops repeats, which fixes the order of the Assets within one
  // .drp.
  const std::set<std::string> all =
      resolve_files::all_media_paths(paths->timeline_paths, paths->media_pool_paths);
  return {all.begin(), all.end()};
}

// The device part of the place's document id as a number, to find its owner by.
std::string owner_of_doc(const std::vector<server::Member>& members, const std::string& doc_id) {
  const auto part = pulls::doc_device_part(doc_id);
  const auto device = shares::parse_i64(part);
  // An id without a readable device number gives an empty owner, and the file is still listed.
  return device ? owner_email_of(members, *device) : std::string();
}

}  // namespace

std::vector<std::string> drp_media_paths_cached(const std::string& key,
                                                const std::filesystem::path& file) {
  {
    auto held = drp_media_cache().lock();
    if (auto found = held->find(key); found != held->end()) return found->second;
  }
  // Read without the lock: two listings missing the same content may both read it.
  std::vector<std::string> paths = read_media_paths(file);
  auto held = drp_media_cache().lock();
  // If another caller stored this key in the meantime, emplace keeps that entry. `paths` is copied
  // in, so it can still be returned.
  held->emplace(key, paths);
  return paths;
}

std::vector<Asset> used_files(core::AppState& state, std::int64_t workspace,
                              const std::string& project, const std::vector<server::Doc>& docs,
                              const std::vector<server::Member>& members,
                              const CurrentTags& workspace_tags,
                              const std::filesystem::path& thumb_folder) {
  const std::vector<resolve_files::SharePlace> places =
      resolve_files::share_places(state, workspace, docs);
  // Built at the first media path to look up, so a project with no .drp on this PC never needs it.
  std::optional<resolve_files::PlacePathIndex> index;
  // Document id and path within the share. A file used by two .drp files is listed once, under the
  // first.
  std::set<std::pair<std::string, std::string>> added;
  std::vector<Asset> out;
  for (const resolve_files::SharePlace& place : places) {
    if (place.announcement.project != project) continue;
    for (const shares::CatalogItem& drp : place.announcement.catalog) {
      if (!base::lower_full(drp.path).ends_with(".drp")) continue;
      const auto file =
          pulls::file_on_this_pc(state, workspace, place.doc_id, place.announcement, drp);
      if (!file) continue;
      const std::string& key = drp.sha256.empty() ? drp.blake3 : drp.sha256;
      for (const std::string& media : drp_media_paths_cached(key, *file)) {
        if (!index) index = resolve_files::place_path_index(places);
        // Looked up by key, not raw text: "D:\MEDIA\Music\Song.wav" finds a folder announced as
        // "D:\Media\Music".
        const auto found = index->find(resolve::path_key(media));
        if (found == index->end() || found->second.empty()) continue;
        // Only the picked candidate is tested against the project below. If it lies in the
        // project, the path is dropped even when another place holds it too.
        const resolve_files::PlacePathCandidate& picked =
            resolve_files::pick_place_candidate(found->second);
        const resolve_files::SharePlace& at = *picked.place;
        if (at.announcement.project == project) continue;  // listed with its own share
        if (!added.emplace(at.doc_id, picked.item->path).second) continue;
        const std::vector<std::filesystem::path> folders =
            pulls::share_folders_here(state, workspace, at.doc_id, at.announcement);
        const std::string owner = owner_of_doc(members, at.doc_id);
        const AssetShare share{at.doc_id, at.announcement, folders, at.own, owner};
        // Tags go by the BLAKE3 hash, whichever hash served as the cache key above.
        const auto tags = workspace_tags.find(picked.item->blake3);
        Asset asset = asset_of(share, *picked.item, thumb_folder,
                               tags == workspace_tags.end() ? nullptr : &tags->second);
        // The file name alone: "Edit/Final edit.drp" gives "Final edit.drp".
        asset.used_by = std::string(base::split_parent(drp.path).second);
        out.push_back(std::move(asset));
      }
    }
  }
  return out;
}

}  // namespace montaro::assets
