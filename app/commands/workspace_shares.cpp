// What the PCs of a workspace share: every announced folder with its owner and how much of it
// this PC holds, and one folder's current catalog fetched from the PC that shares it.

#include "app/commands/arg_records.hpp"
#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/core/app_state.hpp"
#include "app/core/session.hpp"
#include "app/core/settings.hpp"
#include "app/documents/documents.hpp"
#include "app/pulls/local_copies.hpp"
#include "app/server/calls.hpp"
#include "app/shares/announcement.hpp"
#include "app/shares/thumb_fetch.hpp"
#include "app/shares/thumb_folders.hpp"
#include "app/shares/thumb_wanted.hpp"
#include "base/try.hpp"
#include "engine/blobs/collection.hpp"
#include "engine/blobs/transfer_error.hpp"
#include "engine/share_catalog.hpp"

namespace montaro::commands::detail {

namespace {

// Shown when list_catalog's fetch ends with the unreachable code. The catalog test compares this
// text word for word, so a change here needs the same change there.
constexpr std::string_view k_unreachable =
    "The PC this comes from can't be reached right now. Montaro needs to be running there. This "
    "download continues by itself when it can.";
constexpr std::string_view k_refused =
    "The other PC refused this download: you are not allowed on this folder. Ask the creator to "
    "allow you on its project, series or workspace, then press Try again.";

// One row of the answer, built from two sources: files, bytes and pending are copied from the
// owner's announcement, while the have_ fields are counted on this PC by looking up each catalog
// entry.
struct WorkspaceShareView {
  std::string doc_id;
  std::string folder_name;
  std::string folder_path;
  bool project_folder = false;
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::uint64_t pending = 0;
  std::vector<shares::CatalogItem> catalog;
  std::uint64_t have_files = 0;
  std::uint64_t have_bytes = 0;
  // Positions in catalog, ascending, of the entries found here. With the first and third of three
  // files present, of 3 and 7 bytes, this is [0, 2], have_files is 2 and have_bytes is 10.
  std::vector<std::uint64_t> have_index;
  std::string owner_email;
  std::string device_name;
  std::int64_t updated_at = 0;
  bool mine = false;
  // Set only on a row that is mine, and only when the last part of the document id is a number.
  std::optional<std::int64_t> local_id;
  std::optional<std::string> project;
};
constexpr auto json_record(const WorkspaceShareView*) {
  using V = WorkspaceShareView;
  return json::record<V>(
      "WorkspaceShareView", json::field("docId", &V::doc_id),
      json::field("folderName", &V::folder_name), json::field("folderPath", &V::folder_path),
      json::field("projectFolder", &V::project_folder), json::field("files", &V::files),
      json::field("bytes", &V::bytes), json::field("pending", &V::pending),
      json::field("catalog", &V::catalog), json::field("haveFiles", &V::have_files),
      json::field("haveBytes", &V::have_bytes), json::field("haveIndex", &V::have_index),
      json::field("ownerEmail", &V::owner_email), json::field("deviceName", &V::device_name),
      json::field("updatedAt", &V::updated_at), json::field("mine", &V::mine),
      json::field("localId", &V::local_id), json::field("project", &V::project));
}

// The member's e-mail and the device's name of the first device with that id.
std::pair<std::string, std::string> owner_of(const std::vector<server::Member>& members,
                                             server::DeviceId device) {
  for (const server::Member& member : members) {
    for (const server::Device& d : member.devices) {
      if (d.id == device) return {member.user.email, d.name};
    }
  }
  // No member has the device: both texts stay empty, and the share is still listed, without an
  // owner.
  return {};
}

base::Result<std::vector<WorkspaceShareView>> list_workspace_shares(Call& call,
                                                                    const WorkspaceArgs& args) {
  core::AppState& state = *call.state;
  const server::ApiClient client = server::session_client(state);
  const server::WorkspaceId ws(args.workspace);
  // Documents and members are both needed, so a failure of either call ends the command with that
  // error instead of a partial list.
  MONTARO_TRY(auto docs, documents::workspace_docs(client, ws));
  MONTARO_TRY(auto members, server::get_members(client, ws));
  const auto device_text = core::get_setting(state, "server_device_id");
  // Stays empty when the setting is missing, and then no row counts as mine.
  const std::optional<std::int64_t> this_device =
      shares::parse_i64(device_text ? std::optional<std::string_view>(*device_text) : std::nullopt);

  std::vector<WorkspaceShareView> rows;
  for (server::Doc& doc : docs) {
    // A workspace holds other documents too, so the id prefix decides first. A share document
    // whose body doesn't parse is skipped as well, so one bad announcement can't fail the whole
    // list.
    if (!doc.id.starts_with(documents::k_share_doc_prefix)) continue;
    auto announcement = shares::parse_share_announcement(doc.body);
    if (!announcement) continue;
    WorkspaceShareView row;
    std::tie(row.owner_email, row.device_name) = owner_of(members, doc.device_id);
    const auto folders = pulls::share_folders_here(state, args.workspace, doc.id, *announcement);
    for (std::size_t i = 0; i < announcement->catalog.size(); ++i) {
      const shares::CatalogItem& item = announcement->catalog[i];
      // A file of the right name isn't enough: one announced with 5 bytes but present with 4
      // doesn't count as held.
      if (!pulls::find_local_file(folders, item)) continue;
      row.have_index.push_back(i);
      row.have_files += 1;
      row.have_bytes += item.size;
    }
    row.mine = this_device && *this_device == doc.device_id.value;
    // Another PC's pictures and videos: their missing thumbnails are fetched in the background.
    if (!row.mine && !announcement->thumbs_ticket.empty()) {
      // Only the pictures and videos still lacking a thumbnail in the cache folder are asked for,
      // so once the cache is filled, listing again requests nothing.
      auto missing = shares::missing_thumbs(announcement->catalog, shares::thumb_cache_folder(state.data_folder()));
      if (!missing.empty()) {
        shares::request_share_thumbs(call.app, doc.id, announcement->thumbs_ticket, std::move(missing));
      }
    }
    if (row.mine) {
      // The number after the last colon is this PC's own id of the share: "share:12:7" gives 7,
      // and "share:12:x" gives none. The view points into doc.id, so it must be used before the id
      // is moved out below.
      const std::string_view id = doc.id;
      row.local_id = shares::parse_i64(id.substr(id.rfind(':') + 1));
    }
    // From here on the document and its announcement are emptied into the row. Whatever reads them
    // (folder lookup, catalog loop, thumbnail request, local id) has to stay above.
    row.doc_id = std::move(doc.id);
    row.folder_name = std::move(announcement->folder_name);
    row.folder_path = std::move(announcement->folder_path);
    row.project_folder = announcement->project_folder;
    row.files = announcement->files;
    row.bytes = announcement->bytes;
    row.pending = announcement->pending;
    row.catalog = std::move(announcement->catalog);
    row.updated_at = doc.updated_at;
    row.project = std::move(announcement->project);
    rows.push_back(std::move(row));
  }
  return rows;
}

struct TicketArgs {
  std::string ticket;
};
constexpr auto json_record(const TicketArgs*) {
  return json::record<TicketArgs>("TicketArgs", json::field("ticket", &TicketArgs::ticket));
}

base::Result<std::vector<engine::blobs::CatalogEntry>> list_catalog(Call& call,
                                                                    const TicketArgs& args) {
  // The shared pointer is held until the function returns, because the raw engine pointer below is
  // borrowed from it and the fetch must not outlive its engine.
  std::shared_ptr<core::TransferEngine> running = call.state->engine_if_running();
  engine::TransferEngine* engine = running ? running->transfer() : nullptr;
  // No running engine and a running one without its transfer part get the same answer, which asks
  // the user to try again.
  if (!engine) return base::fail(std::string(core::k_engine_starting_try_again));
  auto catalog = engine::fetch_catalog(*engine, args.ticket);
  if (!catalog) {
    // This refers into the catalog's error, so the error may be moved out only after the last
    // comparison.
    const std::error_code& code = catalog.error().code();
    if (code == engine::blobs::TransferError::unreachable)
      return base::fail(std::string(k_unreachable));
    // Two codes share one message, since the user's remedy is the same for both: being allowed by
    // the creator.
    if (code == engine::blobs::TransferError::not_allowed ||
        code == engine::blobs::TransferError::no_right)
      return base::fail(std::string(k_refused));
    // Other failures keep their own words; a malformed ticket, for example, is reported as not
    // valid.
    return base::fail(std::move(catalog).error());
  }
  return std::move(*catalog);
}

}  // namespace

void add_workspace_share_commands(Dispatcher& dispatcher) {
  dispatcher.add("list_workspace_shares", typed(list_workspace_shares));
  dispatcher.add("list_catalog", typed(list_catalog));
}

}  // namespace montaro::commands::detail
