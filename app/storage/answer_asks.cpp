// The share table is held only to copy a share's folder and last published list: hashing a large
// file there would hold every other user of the table. The copy is one consistent view, and the
// hashes are taken on the blocking pool.

#include "app/storage/answer_asks.hpp"

#include <map>
#include <optional>
#include <set>
#include <unordered_set>

#include "app/core/app.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "app/core/session.hpp"
#include "app/core/share_table.hpp"
#include "app/documents/documents.hpp"
#include "app/places/project_folders.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/storage/file_hash_cache.hpp"
#include "app/storage/offload_confirm.hpp"
#include "app/storage/storage_doc_ids.hpp"
#include "base/beneath.hpp"

namespace montaro::storage {

namespace {

namespace asio = boost::asio;

// This PC's share ids by workspace; shares of no workspace are left out.
std::map<std::int64_t, std::set<std::int64_t>> own_shares_by_workspace(core::AppState& state) {
  std::map<std::int64_t, std::set<std::int64_t>> by_workspace;
  auto connection = state.lock_database();
  auto rows = places::all_shares(connection->db);
  if (!rows) return by_workspace;
  for (const places::ShareRow& row : *rows) {
    if (row.workspace_id) by_workspace[*row.workspace_id].insert(row.id);
  }
  return by_workspace;
}

struct PublishedShare {
  std::string folder;
  std::vector<engine::blobs::FileEntry> files;
};

asio::awaitable<std::optional<PublishedShare>> published_share(core::App& app,
                                                               std::int64_t share) {
  auto copy = [share](core::ShareTable::Map& entries) -> std::optional<PublishedShare> {
    const auto found = entries.find(share);
    if (found == entries.end() || !found->second.snapshot) return std::nullopt;
    return PublishedShare{found->second.folder, found->second.snapshot->files};
  };
  co_return co_await app.share_table().run(copy);
}

class AskRound {
 public:
  AskRound(core::App& app, core::AppState& state, std::int64_t me)
      : app_(app), state_(state), me_(me), client_(server::session_client(state)) {}

  asio::awaitable<void> workspace(std::int64_t workspace, const std::set<std::int64_t>& shares) {
    auto read_docs = [this, workspace] {
      return documents::workspace_docs(client_, server::WorkspaceId(workspace));
    };
    auto docs = co_await runtime::spawn_blocking(app_.runtime(), read_docs);
    if (!docs) co_return;
    std::unordered_set<std::string> ids;
    for (const server::Doc& doc : *docs) ids.insert(doc.id);
    for (const server::Doc& doc : *docs) {
      if (!doc.id.starts_with(k_ask_prefix)) continue;
      const std::int64_t now = base::unix_seconds(state_.services().clock);
      auto ask = answerable_ask(doc.id, doc.body, now);
      if (!ask) continue;
      std::string answer_id = answer_doc_id(server::DeviceId(me_), ask->nonce);
      if (ids.contains(answer_id)) continue;
      const auto groups = own_share_items(ask->items, server::DeviceId(me_), shares);
      if (groups.empty()) continue;

      Answer answer{ask->nonce, 0, core::this_pc_name(state_), {}};
      for (const auto& [share, items] : groups) {
        const std::optional<PublishedShare> published = co_await published_share(app_, share);
        if (!published) continue;
        auto check = [&items, &published] {
          return confirm_share_items(items, published->folder, &published->files);
        };
        for (AskedFile& file : co_await runtime::spawn_blocking(app_.runtime(), check))
          answer.confirmed.push_back(std::move(file));
      }
      answer.at = base::unix_seconds(state_.services().clock);
      auto store = [this, workspace, &answer_id, &doc, &answer] {
        return documents::put_workspace_doc(client_, server::WorkspaceId(workspace), answer_id,
                                            doc.scope.value_or(""), write_answer(answer));
      };
      // A failed store leaves no answer, so the next round answers the ask again.
      (void)co_await runtime::spawn_blocking(app_.runtime(), store);
      ids.insert(std::move(answer_id));
    }
  }

 private:
  core::App& app_;
  core::AppState& state_;
  const std::int64_t me_;
  const server::ApiClient client_;
};

}  // namespace

std::vector<AskedFile> confirm_share_items(std::span<const AskItem> items,
                                           const std::string& folder,
                                           const std::vector<engine::blobs::FileEntry>* published) {
  auto opened = base::FoldersBeneath::open(folder);
  if (!opened) return {};
  base::FoldersBeneath& folders = *opened;
  auto current = [&folders](const engine::blobs::FileEntry& entry) -> std::optional<std::string> {
    auto file = open_file_beneath(folders, entry.path);
    if (!file || file->identity.size != entry.size) return std::nullopt;
    auto digest = file_hash_cache().sha256(*file);
    if (!digest) return std::nullopt;
    return std::move(digest).value();
  };
  return confirmed_files(items, published, current);
}

asio::awaitable<void> answer_offload_asks(core::App& app) {
  auto state = app.state();
  if (!state) co_return;
  const std::optional<std::int64_t> me = core::read_server_device_id(*state);
  if (!me) co_return;
  const auto shares = own_shares_by_workspace(*state);
  if (shares.empty()) co_return;
  AskRound round(app, *state, *me);
  for (const auto& [workspace, ids] : shares) co_await round.workspace(workspace, ids);
}

}  // namespace montaro::storage
