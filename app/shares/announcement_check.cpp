/*
 * Finds announcements that the service no longer holds as written and writes them again. The
 * records are copied out of the share table, compared with the document lists on a blocking
 * thread, and each lost one is then cleared, reported and announced anew. The table is held only
 * for the short steps, so an entry can change in between and is checked again before clearing.
 */
#include "app/shares/announcement_check.hpp"

#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/core/session.hpp"
#include "app/documents/documents.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/shares/announce.hpp"
#include "app/shares/shares_changed.hpp"
#include "base/log.hpp"
#include "engine/blobs/sha256_file.hpp"

namespace montaro::shares {

namespace asio = boost::asio;

core::StoredAnnouncement stored_announcement(std::int64_t workspace, const server::Doc& stored) {
  // Hashes the body as the service holds it, so it can only be compared with lists from
  // fetch_workspace_docs, whose bodies are still sealed.
  return {workspace, stored.id, stored.device_id.value, engine::blobs::sha256_hex(stored.body)};
}

bool still_stored(const core::StoredAnnouncement& mine, const std::vector<server::Doc>& docs) {
  auto found = std::find_if(docs.begin(), docs.end(),
                            [&](const server::Doc& doc) { return doc.id == mine.doc_id; });
  return found != docs.end() && found->device_id.value == mine.writer &&
         engine::blobs::sha256_hex(found->body) == mine.body_sha256;
}

asio::awaitable<void> restore_announcements(core::App& app) {
  std::shared_ptr<core::AppState> state = app.state();
  if (!state) co_return;
  using Kept = std::vector<std::pair<std::int64_t, core::StoredAnnouncement>>;
  auto list = [](core::ShareTable::Map& entries) {
    Kept kept;
    for (const auto& [id, entry] : entries) {
      // Skips a share that has since changed workspace, as its record speaks of the old one.
      if (entry.announced_doc && entry.workspace_id == entry.announced_doc->workspace)
        kept.emplace_back(id, *entry.announced_doc);
    }
    return kept;
  };
  const Kept kept = co_await app.share_table().run(std::move(list));
  if (kept.empty()) co_return;

  // A list that can't be had proves nothing gone: those shares wait for the next look.
  auto find_lost = [state, kept] {
    const server::ApiClient client = server::session_client(*state);
    std::map<std::int64_t, std::optional<std::vector<server::Doc>>> lists;
    Kept lost;
    for (const auto& [id, mine] : kept) {
      // The empty slot goes in before the fetch, so a failed fetch isn't repeated: three shares in
      // one workspace cost one request either way.
      auto [listed, first] = lists.try_emplace(mine.workspace);
      if (first) {
        auto docs = documents::fetch_workspace_docs(client, server::WorkspaceId(mine.workspace));
        if (docs) listed->second = std::move(docs).value();
      }
      if (listed->second && !still_stored(mine, *listed->second)) lost.emplace_back(id, mine);
    }
    return lost;
  };
  const Kept lost = co_await runtime::spawn_blocking(app.runtime(), std::move(find_lost));

  for (const auto& [id, mine] : lost) {
    // Unless the share was announced anew meanwhile, it no longer counts as announced.
    auto forget = [id = id, &mine](core::ShareTable::Map& entries) {
      auto found = entries.find(id);
      if (found == entries.end() || found->second.announced_doc != mine) return false;
      // Both go together, because the root alone would still show the share as announced.
      found->second.announced_doc.reset();
      found->second.announced_root.reset();
      return true;
    };
    if (!co_await app.share_table().run(std::move(forget))) continue;
    base::log_warn("shares", "The announcement of share " + std::to_string(id) +
                                 " is gone or was written over; writing it again.");
    // Raised before the rewrite, so the share shows as unannounced even if that fails.
    emit_shares_changed(*state);
    co_await announce_share(app, id);
  }
}

}  // namespace montaro::shares
