/*
 * Brings this PC's holdings documents in a workspace up to date with what is on its disk. One run
 * fetches the workspace's documents, works out the present holdings per scope, compares them with
 * the documents already there and sends the resulting writes and deletes. Both middle steps work
 * on that one fetched list. No state is kept between runs, so a write that failed is simply found
 * again as a difference.
 */
#include "app/storage/holdings_report.hpp"

#include <sys/stat.h>

#include <fcntl.h>

#include <set>

#include "app/core/app.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "app/core/session.hpp"
#include "app/core/settings.hpp"
#include "app/documents/documents.hpp"
#include "app/places/places.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/storage/doc_bounds.hpp"
#include "app/storage/storage_doc_ids.hpp"
#include "base/beneath.hpp"
#include "base/clock.hpp"
#include "engine/blobs/catalog_check.hpp"

namespace montaro::storage {

namespace {

namespace asio = boost::asio;

// A regular file of `size` bytes stands at `relative` below the folders' root, no link on the way.
bool holds_file(base::FoldersBeneath& folders, std::string_view relative, std::uint64_t size) {
  const auto [parent, name] = base::split_parent(relative);
  auto folder = folders.folder(parent);
  if (!folder) return false;
  // fstatat takes a null-terminated name, hence the string made here.
  const std::string name_text(name);
  struct ::stat status{};
  // With AT_SYMLINK_NOFOLLOW a link as the last part is reported as itself, so it fails the
  // regular-file test below, even when its target has the right size.
  if (::fstatat(*folder, name_text.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return false;
  return S_ISREG(status.st_mode) && static_cast<std::uint64_t>(status.st_size) == size;
}

// The view points into the announcement and is valid no longer than it.
std::optional<std::string_view> project_of(const shares::ShareAnnouncement& announcement) {
  if (!announcement.project) return std::nullopt;
  return std::string_view(*announcement.project);
}

}  // namespace

// Walks the catalog, not the disk, so extra files in the copy are not counted. A folder that can't
// be opened gives zero files, which callers treat as not held.
HeldCopy held_copy(const shares::ShareAnnouncement& announcement, const std::string& copy_folder) {
  HeldCopy held;
  auto opened = base::FoldersBeneath::open(copy_folder);
  if (!opened) return held;
  std::vector<std::string> paths;
  for (const shares::CatalogItem& item : announcement.catalog) {
    // The path is checked first, so an unsafe one from the catalog never reaches the file system.
    if (!engine::blobs::safe_relative_path(item.path) || !holds_file(*opened, item.path, item.size))
      continue;
    ++held.files;
    held.bytes += item.size;
    paths.push_back(item.path);
  }
  // Measured against the announced number of files. With 3 announced and 2 found, the 2 paths are
  // listed; with all 3 found the list stays empty, which marks a complete copy.
  if (held.files < announcement.files) held.paths = std::move(paths);
  return held;
}

std::map<std::string, Holdings> holdings_by_scope(const std::vector<server::Doc>& docs,
                                                  server::DeviceId me,
                                                  const CopyFolder& copy_folder) {
  std::map<std::string, Holdings> by_scope;
  // Keyed by the address of the scope's entry. That holds because std::map doesn't move its
  // elements when others are added.
  std::map<const Holdings*, std::size_t> paths_listed;
  for (const server::Doc& doc : docs) {
    if (!doc.id.starts_with(documents::k_share_doc_prefix)) continue;
    auto announcement = shares::parse_share_announcement(doc.body);
    if (!announcement) continue;
    // The entry is made before it is known whether anything is held. A scope left without folders
    // is what tells holdings_writes to delete an old document.
    Holdings& holdings = by_scope[core::scope_key(project_of(*announcement))];
    HeldCopy held;
    // This PC is the sharer only of the announcements its own id is in, whoever wrote them last.
    if (share_doc_device(doc.id) == me) {
      held.files = announcement->files;
      held.bytes = announcement->bytes;
    } else if (const auto folder = copy_folder(doc.id)) {
      held = held_copy(*announcement, *folder);
    }
    // Beyond what readers take, the other PCs would refuse the whole document.
    if (held.files == 0 || holdings.folders.size() >= k_max_holdings_folders) continue;
    // The counts go in before the path list is considered, so a folder whose list doesn't fit is
    // still reported.
    holdings.folders[doc.id] = {held.files, held.bytes};
    std::size_t& listed = paths_listed[&holdings];
    // A list goes in whole or not at all. One that is too long leaves the total as it was, so a
    // shorter one later may still fit.
    if (!held.paths.empty() && listed + held.paths.size() <= k_max_holdings_paths) {
      listed += held.paths.size();
      if (!holdings.partial) holdings.partial.emplace();
      (*holdings.partial)[doc.id] = std::move(held.paths);
    }
  }
  return by_scope;
}

// Works purely on its arguments and sends nothing. The first loop writes, keeps or deletes the
// document of each wanted scope; the second looks for own documents in scopes without share
// documents.
std::vector<HoldingsWrite> holdings_writes(const std::vector<server::Doc>& docs,
                                           server::DeviceId me,
                                           std::map<std::string, Holdings> wanted,
                                           const std::string& name, std::int64_t now_seconds) {
  auto existing = [&docs](const std::string& id) -> const server::Doc* {
    for (const server::Doc& doc : docs) {
      if (doc.id == id) return &doc;
    }
    return nullptr;
  };
  std::vector<HoldingsWrite> writes;
  for (auto& [scope, holdings] : wanted) {
    holdings.device_name = name;
    // Set before the comparison, which ignores it. Otherwise each report would rewrite unchanged
    // documents for the new time alone.
    holdings.at = now_seconds;
    std::string id = holdings_doc_id(me, scope);
    const server::Doc* there = existing(id);
    if (holdings.folders.empty()) {
      if (there) writes.push_back({std::move(id), std::nullopt, scope});
      continue;
    }
    if (there) {
      // A document that can't be read counts as different and is replaced.
      auto read = holdings_from_json(there->body);
      if (read && same_holdings(*read, holdings)) continue;
    }
    writes.push_back({std::move(id), write_holdings(holdings), scope});
  }
  // A scope whose last share document went: this PC's document of it goes too.
  std::set<std::string_view> shared_scopes;
  // This goes by the document's scope field, not its body. A share document that can't be parsed
  // adds nothing to `wanted`, but still keeps its scope's holdings document from being deleted
  // here.
  for (const server::Doc& doc : docs) {
    if (doc.id.starts_with(documents::k_share_doc_prefix) && doc.scope) shared_scopes.insert(*doc.scope);
  }
  // The colon closes the device id, so a longer id that begins with the same text doesn't match.
  // What follows the prefix is the scope.
  const std::string own_prefix = std::string(k_holdings_prefix) + device_id_text(me) + ":";
  for (const server::Doc& doc : docs) {
    if (!doc.id.starts_with(own_prefix)) continue;
    const std::string_view scope = std::string_view(doc.id).substr(own_prefix.size());
    if (!shared_scopes.contains(scope)) writes.push_back({doc.id, std::nullopt, std::string(scope)});
  }
  return writes;
}

asio::awaitable<void> report_holdings(core::App& app, std::int64_t workspace) {
  auto state = app.state();
  if (!state) co_return;
  // Without a device id or session token there is nothing to report as, so the run ends before any
  // request.
  const std::optional<std::int64_t> me = core::read_server_device_id(*state);
  if (!me || !core::get_setting(*state, "session_token")) co_return;
  const server::ApiClient client = server::session_client(*state);
  const server::WorkspaceId ws(workspace);
  auto read_docs = [&client, ws] { return documents::workspace_docs(client, ws); };
  auto docs = co_await runtime::spawn_blocking(app.runtime(), read_docs);
  if (!docs) co_return;

  // The lookups take the database lock one at a time; the file checks hold no lock.
  auto gather = [&state, &docs, me, workspace] {
    const CopyFolder copy_folder = [&state, workspace](std::string_view doc_id) {
      auto connection = state->lock_database();
      auto dest = places::folder_place_dest(connection->db, workspace, doc_id);
      // A failed lookup and a folder without a copy both give none, and the folder is then left
      // out of the holdings.
      return dest ? *dest : std::nullopt;
    };
    return holdings_by_scope(*docs, server::DeviceId(*me), copy_folder);
  };
  auto wanted = co_await runtime::spawn_blocking(app.runtime(), gather);
  // The clock is read once, so the documents written by one report carry the same time.
  const std::vector<HoldingsWrite> writes =
      holdings_writes(*docs, server::DeviceId(*me), std::move(wanted), core::this_pc_name(*state),
                      base::unix_seconds(state->services().clock));
  // Writes go out one after another. Each is awaited before the loop moves on, which keeps the
  // references in `send` valid.
  for (const HoldingsWrite& write : writes) {
    // A failure is left for the next report, which finds the same difference.
    auto send = [&client, ws, &write]() -> base::Status {
      if (!write.body) return documents::delete_workspace_doc(client, ws, write.id);
      auto put = documents::put_workspace_doc(client, ws, write.id, write.scope, *write.body);
      if (!put) return base::fail(std::move(put).error());
      return {};
    };
    (void)co_await runtime::spawn_blocking(app.runtime(), send);
  }
}

}  // namespace montaro::storage
