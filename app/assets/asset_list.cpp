/*
 * Builds the listing of one project, or of the shares without a project, from the workspace's
 * documents. Tag logs are folded first, then each matching share announcement turns its catalog
 * entries into assets, files used from elsewhere are added, and the whole is sorted once at the
 * end. Along the way it asks for the thumbnails this PC lacks. Tags are keyed by content hash, so
 * they follow a file's contents and not its path.
 */
#include "app/assets/asset_list.hpp"

#include <algorithm>

#include "app/assets/artifacts/artifact_info.hpp"
#include "app/assets/asset_entry.hpp"
#include "app/assets/tag_logs.hpp"
#include "app/assets/used_files.hpp"
#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "app/core/session.hpp"
#include "app/core/settings.hpp"
#include "app/core/user_error.hpp"
#include "app/documents/documents.hpp"
#include "app/pulls/local_copies.hpp"
#include "app/resolve/resolve_install.hpp"
#include "app/server/calls.hpp"
#include "app/shares/announcement.hpp"
#include "app/shares/thumb_fetch.hpp"
#include "app/shares/thumb_folders.hpp"
#include "app/shares/thumb_wanted.hpp"
#include "base/unicode.hpp"

namespace montaro::assets {

namespace {

// The project whose files also carry artifact details and which gets no files used from elsewhere.
constexpr std::string_view k_artifacts = "artifacts";

// Joins the logs of all scopes before folding them, so the result covers the workspace and not one
// project.
CurrentTags fold_all(const std::map<std::string, std::vector<TagsDoc>>& by_scope) {
  std::vector<TagsDoc> all;
  for (const auto& [scope, logs] : by_scope) all.insert(all.end(), logs.begin(), logs.end());
  return current_tags(all);
}

}  // namespace

// Groups the readable tag logs by the scope in their id. A log that fails to parse is skipped, so
// one bad document doesn't lose the other tags.
std::map<std::string, std::vector<TagsDoc>> tags_docs_by_scope(
    const std::vector<server::Doc>& docs) {
  std::map<std::string, std::vector<TagsDoc>> out;
  for (const server::Doc& doc : docs) {
    // A log counts only from the PC its id names, so no PC speaks for another's tags.
    if (!written_by_named_device(doc)) continue;
    auto read = parse_tags_doc(doc.body);
    if (!read) continue;
    const std::string_view rest = std::string_view(doc.id).substr(k_tags_prefix.size());
    // The scope is what follows the first colon after the prefix: "8:films" gives "films", and a
    // later colon stays part of it. Without a colon, find gives npos, and npos + 1 wraps to 0, so
    // the whole rest is the scope.
    out[std::string(rest.substr(rest.find(':') + 1))].push_back(std::move(*read));
  }
  return out;
}

// Counts the distinct contents that carry a tag: the same file in two shares counts once.
std::vector<TagCount> count_tags(const CurrentTags& tags) {
  std::map<std::string, std::uint64_t> counts;
  for (const auto& [asset, on] : tags) {
    for (const std::string& tag : on) ++counts[tag];
  }
  std::vector<TagCount> out;
  out.reserve(counts.size());
  for (auto& [tag, n] : counts) out.push_back({tag, n});
  // The map hands the tags over in alphabetical order and the stable sort keeps it among equal
  // counts: b-roll 2, mov 5, notes 2 become mov, b-roll, notes.
  std::stable_sort(out.begin(), out.end(),
                   [](const TagCount& a, const TagCount& b) { return a.n > b.n; });
  return out;
}

void sort_assets(std::vector<Asset>& assets) {
  // The lower-cased name is worked out once per asset, not at each comparison, and the index leads
  // back to its asset.
  std::vector<std::pair<std::string, std::size_t>> keys;
  keys.reserve(assets.size());
  for (std::size_t i = 0; i < assets.size(); ++i)
    keys.emplace_back(base::lower_full(assets[i].name), i);
  // Equal names are ordered by path. The comparison reads the paths in `assets`, so nothing may be
  // moved out of it until the sort is done.
  std::stable_sort(keys.begin(), keys.end(), [&](const auto& a, const auto& b) {
    if (a.first != b.first) return a.first < b.first;
    return assets[a.second].path < assets[b.second].path;
  });
  std::vector<Asset> sorted;
  sorted.reserve(assets.size());
  for (const auto& [key, i] : keys) sorted.push_back(std::move(assets[i]));
  assets = std::move(sorted);
}

base::Result<AssetListing> list_assets_core(core::App& app, core::AppState& state,
                                            std::int64_t workspace,
                                            const std::optional<std::string>& project) {
  const server::ApiClient client = server::session_client(state);
  const server::WorkspaceId ws(workspace);
  // Documents and members are both needed; if either call fails there is no partial listing.
  auto docs = documents::workspace_docs(client, ws);
  if (!docs) return base::fail(core::user_error(state, std::move(docs).error()));
  auto members = server::get_members(client, ws);
  if (!members) return base::fail(core::user_error(state, std::move(members).error()));

  // When the setting is missing or not a number, no share counts as this PC's own.
  const std::optional<std::int64_t> this_device =
      shares::parse_i64(core::get_setting(state, "server_device_id"));
  const std::string scope =
      core::scope_key(project ? std::optional<std::string_view>(*project) : std::nullopt);
  const auto logs = tags_docs_by_scope(*docs);
  const auto scoped = logs.find(scope);
  // Shared files show the tags of the asked scope alone, while the tag counts and the used files
  // take those of the whole workspace.
  const CurrentTags scope_tags =
      scoped == logs.end() ? CurrentTags{} : current_tags(scoped->second);
  const CurrentTags workspace_tags = fold_all(logs);
  const std::filesystem::path thumb_folder = shares::thumb_cache_folder(state.data_folder());
  const bool artifacts = project && *project == k_artifacts;

  AssetListing listing;
  listing.all_tags = count_tags(workspace_tags);
  for (const server::Doc& doc : *docs) {
    if (doc.id.size() < 6 || !doc.id.starts_with(documents::k_share_doc_prefix)) continue;
    auto announcement = shares::parse_share_announcement(doc.body);
    // Both sides are optional, so without a project this keeps the shares that name none, not all
    // shares.
    if (!announcement || announcement->project != project) continue;
    const std::string owner = owner_email_of(*members, doc.device_id.value);
    const bool mine = this_device && *this_device == doc.device_id.value;
    // This PC's own shares are never asked for thumbnails, nor are those that announce no ticket
    // to fetch them with.
    if (!mine && !announcement->thumbs_ticket.empty()) {
      auto missing = shares::missing_thumbs(announcement->catalog, thumb_folder);
      if (!missing.empty())
        shares::request_share_thumbs(app, doc.id, announcement->thumbs_ticket, std::move(missing));
    }
    const std::vector<std::filesystem::path> folders =
        pulls::share_folders_here(state, workspace, doc.id, *announcement);
    // Holds references to the announcement, folders and owner of this round, so it must not
    // outlive the round.
    const AssetShare share{doc.id, *announcement, folders, mine, owner};
    for (const shares::CatalogItem& entry : announcement->catalog) {
      const auto tags = scope_tags.find(entry.blake3);
      Asset asset =
          asset_of(share, entry, thumb_folder, tags == scope_tags.end() ? nullptr : &tags->second);
      if (artifacts) asset.artifact = artifacts::artifact_info(entry);
      listing.assets.push_back(std::move(asset));
    }
  }
  if (project && !artifacts) {
    std::vector<Asset> used =
        used_files(state, workspace, *project, *docs, *members, workspace_tags, thumb_folder);
    std::move(used.begin(), used.end(), std::back_inserter(listing.assets));
  }
  // Sorted after the used files are in, so they mix with the shared ones by name.
  sort_assets(listing.assets);
  listing.resolve_stand_in = resolve::resolve_stand_in();
  return listing;
}

}  // namespace montaro::assets
