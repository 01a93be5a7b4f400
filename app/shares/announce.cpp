/*
 * Publishes a share's announcement as a document of its workspace, and takes it away again when
 * the share is dropped. The content is prepared in the share table's turn, the request runs on the
 * blocking pool outside that turn, and a second turn records the outcome in the entry. The entry
 * can vanish between the turns, so it is looked up again by id each time. Dropping goes from the
 * table entry to the engine, the remote document and finally the database rows.
 */
#include "app/shares/announce.hpp"

#include <variant>

#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "app/core/session.hpp"
#include "app/core/settings.hpp"
#include "app/core/share_table.hpp"
#include "app/core/user_error.hpp"
#include "app/documents/documents.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/shares/announcement.hpp"
#include "app/shares/announcement_check.hpp"
#include "app/shares/share_db.hpp"
#include "app/shares/share_texts.hpp"
#include "app/shares/shares_changed.hpp"
#include "app/shares/thumbnails.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"
#include "engine/publish.hpp"
#include "engine/transfer_engine.hpp"

namespace montaro::shares {

namespace asio = boost::asio;

namespace {

// What is written, made in the share table's turn.
struct Outgoing {
  std::int64_t workspace = 0;
  std::string root;
  bool withdraw = false;  // an empty project-folder share: its document goes instead
  std::string scope;
  std::string body;
};

// Runs inside the table's turn, so the entry and its snapshot do not change while they are read.
// Nothing is returned for a share that has no workspace or snapshot or is not published.
std::optional<Outgoing> prepare(core::AppState& state, engine::TransferEngine& engine,
                                const core::ShareEntry& entry, std::int64_t share_id) {
  if (!entry.workspace_id || !entry.snapshot || !entry.published) return std::nullopt;
  const engine::blobs::Snapshot& snap = *entry.snapshot;
  auto ticket = engine::ticket_for_root(engine, snap.root);
  if (!ticket) return std::nullopt;  // not a hash: nothing to announce
  Outgoing out;
  out.workspace = *entry.workspace_id;
  out.root = snap.root;
  // Files still pending count as content: a project-folder share with 0 files and 1 pending is
  // announced, with 0 and 0 it is withdrawn. Other shares are announced even when empty.
  if (entry.auto_share && snap.files.empty() && snap.pending.empty()) {
    out.withdraw = true;
    return out;
  }
  ShareAnnouncement a;
  // A project-folder share is labelled by who added it, others by the folder's name. That name is
  // made valid UTF-8, since it ends up in a JSON document.
  a.folder_name = entry.auto_share ? added_by_text(state)
                                   : base::lossy_utf8(core::file_name_text(entry.folder),
                                                      base::Lossy::each_maximal_part);
  a.files = snap.files.size();
  for (const engine::blobs::FileEntry& f : snap.files) a.bytes += f.size;
  a.ticket = std::move(ticket).value();
  a.root = snap.root;
  a.pending = snap.pending.size();
  a.catalog = catalog_of(snap.files);
  a.folder_path = entry.folder;
  a.project = entry.project;
  a.thumbs_ticket = thumbs_ticket_for(state, engine, share_id);
  {
    // The lock lasts only for this query. If the query fails, the announcement goes out without
    // former paths.
    auto connection = state.lock_database();
    auto former = share_former_paths(connection->db, share_id);
    if (former) a.former_paths = std::move(former).value();
  }
  a.project_folder = entry.auto_share;
  out.scope = core::scope_key(entry.project ? std::optional<std::string_view>(*entry.project)
                                            : std::nullopt);
  out.body = write_share_announcement(a);
  return out;
}

}  // namespace

// The id joins the device and the share, as in share:D:5 for device D and share 5, so two devices
// with the same share number do not overwrite each other. It needs the stored device id and is
// empty without one.
std::optional<std::string> share_doc_id(core::AppState& state, std::int64_t share_id) {
  auto device = core::get_setting(state, "server_device_id");
  if (!device) return std::nullopt;
  return "share:" + *device + ":" + std::to_string(share_id);
}

asio::awaitable<void> announce_share(core::App& app, std::int64_t share_id) {
  std::shared_ptr<core::AppState> state = app.state();
  if (!state) co_return;
  // Held in the coroutine until its end, because the raw engine pointer taken from it is used
  // across suspensions.
  std::shared_ptr<core::TransferEngine> running = state->engine_if_running();
  engine::TransferEngine* engine = running ? running->transfer() : nullptr;
  if (!engine) co_return;
  // Without a stored session there is nobody to announce as, so the share is left as it is.
  if (!core::get_setting(*state, "session_token")) co_return;
  const std::optional<std::string> doc_id = share_doc_id(*state, share_id);
  if (!doc_id) co_return;

  core::ShareTable& table = app.share_table();
  // Looks the share up inside the turn; one that is already gone yields nothing and ends the
  // announcement.
  auto made = [&state, engine, share_id](core::ShareTable::Map& entries) -> std::optional<Outgoing> {
    auto found = entries.find(share_id);
    if (found == entries.end()) return std::nullopt;
    return prepare(*state, *engine, found->second, share_id);
  };
  std::optional<Outgoing> out = co_await table.run(std::move(made));
  if (!out) co_return;
  const server::WorkspaceId workspace(out->workspace);

  if (out->withdraw) {
    // The list is searched first, so a delete is sent only for a document that is really there.
    // Captures state and id by value because it runs on another thread.
    auto withdraw = [state, workspace, id = *doc_id] {
      const server::ApiClient client = server::session_client(*state);
      auto docs = documents::workspace_docs(client, workspace);
      if (!docs) return;
      for (const server::Doc& doc : *docs) {
        if (doc.id == id) {
          (void)documents::delete_workspace_doc(client, workspace, id);
          return;
        }
      }
    };
    co_await runtime::spawn_blocking(app.runtime(), std::move(withdraw));
    // Notes the empty snapshot's root as announced and clears the former document and error.
    auto withdrawn = [share_id, &out](core::ShareTable::Map& entries) {
      if (auto found = entries.find(share_id); found != entries.end()) {
        found->second.announced_root = out->root;
        found->second.announced_doc.reset();
        found->second.announce_error.reset();
      }
    };
    co_await table.run(std::move(withdrawn));
    co_return;
  }

  // The put and, after a failure, what a signed-out answer does to the session.
  using Written = std::variant<core::StoredAnnouncement, std::string>;
  // Scope and body are moved out of the prepared data here; its root stays, as the recording step
  // below needs it.
  auto put = [state, workspace, id = *doc_id, scope = std::move(out->scope),
              body = std::move(out->body)]() -> Written {
    auto stored =
        documents::put_workspace_doc(server::session_client(*state), workspace, id, scope, body);
    if (stored) return stored_announcement(workspace.value, *stored);
    // The text has to be taken first, because the next line moves the error away.
    std::string text = base::error_text(stored.error());
    (void)core::user_error(*state, std::move(stored).error());
    return text;
  };
  Written written = co_await runtime::spawn_blocking(app.runtime(), std::move(put));
  auto record = [share_id, &out, &written](core::ShareTable::Map& entries) {
    // The share may have been dropped while the request ran, in which case there is nothing to
    // record.
    if (auto found = entries.find(share_id); found != entries.end()) {
      core::ShareEntry& entry = found->second;
      // A failure keeps the former announced_root, so the entry does not claim the new root was
      // announced. Success replaces root and document and clears the error.
      if (auto* failure = std::get_if<std::string>(&written)) {
        entry.announce_error = std::move(*failure);
        entry.announced_doc.reset();
      } else {
        entry.announce_error.reset();
        entry.announced_root = out->root;
        entry.announced_doc = std::get<core::StoredAnnouncement>(std::move(written));
      }
    }
  };
  co_await table.run(std::move(record));
  emit_shares_changed(*state);
}

// The entry goes first, so that an announcement starting later finds no share. A failure in the
// engine or the database ends the call with that error and skips the later steps, while a failed
// removal of the remote document does not stop it.
asio::awaitable<base::Status> drop_share(core::App& app, std::int64_t share_id) {
  std::shared_ptr<core::AppState> state = app.state();
  if (!state) co_return base::fail(std::string(core::k_engine_starting));
  std::optional<std::int64_t> workspace;
  {
    std::optional<core::ShareEntry> removed = co_await app.share_table().take(share_id);
    // The workspace is copied out because the entry is destroyed at the end of this block, yet the
    // document's removal further down needs it.
    if (removed) workspace = removed->workspace_id;
    // The entry, and with it the watcher, ends here, out of the table's turn.
  }

  std::shared_ptr<core::TransferEngine> running = state->engine_if_running();
  if (engine::TransferEngine* engine = running ? running->transfer() : nullptr) {
    // Waits for a publish of the share still under way, which stops at its next read now that
    // the entry is gone; on the blocking pool, as the thumbnails' removal is.
    auto forget = [&app, engine, share_id] {
      auto forgotten = engine::forget_share(*engine, std::to_string(share_id));
      // Thumbnails go only once the engine has let go of the share; otherwise its error is
      // returned and they stay.
      if (forgotten) forget_share_thumbs(app, *engine, share_id);
      return forgotten;
    };
    MONTARO_CO_TRY_VOID(co_await runtime::spawn_blocking(app.runtime(), forget));
  }

  // A share that had no workspace has no document to remove.
  if (workspace) {
    if (auto doc_id = share_doc_id(*state, share_id)) {
      auto remove = [state, ws = server::WorkspaceId(*workspace), id = *doc_id] {
        (void)documents::delete_workspace_doc(server::session_client(*state), ws, id);
      };
      co_await runtime::spawn_blocking(app.runtime(), std::move(remove));
    }
  }

  {
    auto connection = state->lock_database();
    MONTARO_CO_TRY_VOID(delete_share_rows(connection->db, share_id));
  }
  // Sent last, when table and database both no longer hold the share, so a listener that reloads
  // does not see it again.
  emit_shares_changed(*state);
  co_return base::Status{};
}

}  // namespace montaro::shares
