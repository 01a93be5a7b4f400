/*
 * Turns copies of the engine's send and request records into rows for display. An async and a
 * blocking entry run the same steps: copy the logs, build live rows against an index of shared
 * files keyed by hash, merge them with the stored history, fold continued sends together and
 * relabel stopped rows of idle peers. Names and routes come in as callbacks, so the row building
 * itself touches neither the state nor the endpoint. With no engine running the logs are empty and
 * the rows come from the history alone.
 */
#include "app/shares/sends_view.hpp"

#include <algorithm>
#include <map>

#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/shares/send_history.hpp"
#include "base/utf8.hpp"
#include "engine/blobs/node_key.hpp"
#include "engine/net/peer.hpp"
#include "engine/transfer_engine.hpp"

namespace montaro::shares {

namespace {

using engine::BlobSendStatus;

// What one call reads of the engine: copies taken under the registry's lock.
struct EngineLogs {
  std::shared_ptr<core::TransferEngine> engine;  // kept while the view is made
  // Borrowed from the engine above, which must stay held for as long as this is used; null when no
  // engine runs or it has no transfer part.
  const engine::TransferEngine* transfer = nullptr;
  std::vector<engine::SendRecord> sends;
  std::vector<engine::RequestRecord> requests;
};

EngineLogs copy_logs(core::AppState& state) {
  EngineLogs logs;
  logs.engine = state.engine_if_running();
  logs.transfer = logs.engine ? logs.engine->transfer() : nullptr;
  if (!logs.transfer) return logs;
  logs.sends = engine::send_log(*logs.transfer);
  // Requests only matter as matches for a send's id, so without sends that log is not copied.
  if (!logs.sends.empty()) logs.requests = engine::request_log(*logs.transfer);
  return logs;
}

DeviceNames names_of(core::AppState& state) {
  return [&state](std::string_view id) { return core::known_device(state, id); };
}

// From the paths of the connections the peer has open to this PC: direct wins over the relay.
PeerRoutes routes_of(const engine::TransferEngine* transfer) {
  // The returned function keeps its own shared_ptr to the endpoint and no longer needs the
  // transfer pointer.
  std::shared_ptr<engine::net::Endpoint> endpoint = transfer ? transfer->endpoint() : nullptr;
  return [endpoint](std::string_view node) -> std::optional<std::string> {
    if (!endpoint) return std::nullopt;
    auto id = engine::blobs::parse_endpoint_id(node);
    if (!id) return std::nullopt;
    auto paths = endpoint->open_paths(*id);
    auto has = [&](engine::blobs::Route r) {
      return std::find(paths.begin(), paths.end(), r) != paths.end();
    };
    if (has(engine::blobs::Route::direct)) return std::string("direct");
    if (has(engine::blobs::Route::relay)) return std::string("relay");
    return std::nullopt;
  };
}

std::vector<SendRow> complete_view(core::AppState& state, const EngineLogs& logs,
                                   std::vector<SendRow> live) {
  // The history comes first because the earlier part of a continued send may be stored only there.
  // Marking comes last: it looks for the latest row after folding, and "checking" is not yet on
  // the rows handed to the history.
  auto rows = join_continued_sends(send_history_update(state, std::move(live)));
  if (logs.transfer) mark_checking(rows, engine::idle_peers(*logs.transfer), names_of(state));
  return rows;
}

}  // namespace

SharedFileIndex index_shares(const core::ShareTable::Map& shares) {
  SharedFileIndex index;
  for (const auto& [id, entry] : shares) {
    if (!entry.snapshot) continue;
    std::string folder = base::lossy_utf8(entry.folder, base::Lossy::each_maximal_part);
    for (const auto& file : entry.snapshot->files) {
      index.try_emplace(file.blake3, SharedFile{folder, file.path, file.size});
    }
  }
  return index;
}

boost::asio::awaitable<SharedFileIndex> shared_file_index(core::App& app) {
  // The job returns the index by value with copied strings, so nothing points into the table once
  // it has ended.
  auto index = [](core::ShareTable::Map& entries) { return index_shares(entries); };
  co_return co_await app.share_table().run(std::move(index));
}

std::vector<SendRow> live_send_rows(const std::vector<engine::SendRecord>& sends,
                                    const std::vector<engine::RequestRecord>& requests,
                                    const SharedFileIndex& index, const DeviceNames& names,
                                    const PeerRoutes& routes) {
  std::vector<SendRow> rows;
  std::map<std::string, std::optional<std::string>, std::less<>> route_of_peer;
  for (const auto& send : sends) {
    std::vector<const SharedFile*> kept;
    for (const auto& hash : send.hashes) {
      // The pointers stay valid because the index does not change during this call. A hash listed
      // twice is kept twice, as the loop over positions below also counts it twice.
      if (auto found = index.find(hash); found != index.end()) kept.push_back(&found->second);
    }
    // This also guarantees that front() below has an element.
    if (kept.empty()) continue;

    SendRow row;
    row.id = send.id;
    row.files = kept.size();
    // The first shared file names the folder, even when later files of the send belong to other
    // shares.
    row.folder = kept.front()->folder;
    for (const auto* file : kept) row.bytes += file->size;
    row.started_ms = send.started_ms;
    // A send without progress so far counts as last active at its start, which gives an active
    // time of 0.
    row.updated_ms = send.started_ms;
    // The counts come from the send's own record of each file: the request log keeps only the
    // latest blobs, so a folder of thousands of files would read as stopped part way.
    for (std::size_t p = 0; p < send.hashes.size(); ++p) {
      if (!index.contains(send.hashes[p])) continue;
      // Hashes and blobs match by position. A position past the end of the blobs counts as nothing
      // sent and not completed, so it can become the next file. With blobs of 100 completed, 50
      // not completed and an empty third, one file is done, 150 is sent and next is the second
      // hash.
      const engine::BlobProgress blob = p < send.blobs.size() ? send.blobs[p] : engine::BlobProgress{};
      row.sent += blob.sent;
      row.updated_ms = std::max(row.updated_ms, blob.updated_ms);
      if (blob.completed) {
        ++row.files_done;
      } else if (!row.next) {
        row.next = send.hashes[p];
      }
    }
    for (const auto& request : requests) {
      // The first match in the log's order wins, so that order decides which of several running
      // files is shown.
      if (request.id != send.id || request.status != BlobSendStatus::in_progress) continue;
      if (auto file = index.find(request.hash); file != index.end()) {
        row.current = file->second.path;
        break;
      }
    }
    if (send.finished) {
      row.state = row.files_done < row.files ? "stopped" : "done";
    } else {
      row.state = "sending";
      auto known = route_of_peer.find(send.node);
      if (known == route_of_peer.end()) {
        // An answer of no route is stored too, so such a peer is not asked again for its other
        // sends.
        known = route_of_peer.emplace(send.node, routes ? routes(send.node) : std::nullopt).first;
      }
      row.route = known->second;
    }
    if (auto name = names ? names(send.node) : std::nullopt) {
      row.person = name->person;
      row.device = name->device;
    }
    row.active_ms = row.updated_ms > row.started_ms ? row.updated_ms - row.started_ms : 0;
    // The whole list is kept, including hashes that are not shared, while the counts above cover
    // shared files only.
    row.hashes = send.hashes;
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<SendRow> join_continued_sends(std::vector<SendRow> rows) {
  // Oldest first, so that a stopped part is already in the output when the send continuing it
  // arrives. A chain folds step by step, since the earlier row may itself be a joined one.
  std::stable_sort(rows.begin(), rows.end(), [](const SendRow& a, const SendRow& b) {
    return a.started_ms < b.started_ms;
  });
  std::vector<SendRow> out;
  out.reserve(rows.size());
  for (auto& row : rows) {
    if (row.continues) {
      auto earlier = std::find_if(out.begin(), out.end(),
                                  [&](const SendRow& r) { return r.id == *row.continues; });
      if (earlier != out.end()) {
        const std::uint64_t files = std::max(row.files, earlier->files);
        // Files the later send does not ask for count as delivered before. With 10 files in the
        // earlier part and 4 in the later, 1 of them done, this gives 1 + (10 - 4) = 7 of 10. The
        // bytes below work the same way: 100 sent of 400 after a part of 1000 becomes 700 of 1000.
        row.files_done += files - row.files;
        row.files = files;
        const std::uint64_t bytes = std::max(row.bytes, earlier->bytes);
        row.sent += bytes - row.bytes;
        row.bytes = bytes;
        row.started_ms = earlier->started_ms;
        row.active_ms += earlier->active_ms;
        // Erasing invalidates the iterator, so everything needed from the earlier row is read
        // before this.
        out.erase(earlier);
      }
    }
    out.push_back(std::move(row));
  }
  std::stable_sort(out.begin(), out.end(), [](const SendRow& a, const SendRow& b) {
    return a.updated_ms > b.updated_ms;
  });
  return out;
}

void mark_checking(std::vector<SendRow>& rows, const std::set<std::string>& idle_peers,
                   const DeviceNames& names) {
  if (!names) return;
  for (const auto& peer : idle_peers) {
    auto name = names(peer);
    if (!name) continue;
    SendRow* latest = nullptr;
    for (auto& row : rows) {
      if (row.person != name->person || row.device != name->device) continue;
      if (!latest || row.updated_ms >= latest->updated_ms) latest = &row;
    }
    // Only the latest row is considered: when it is done or sending, an older stopped row stays
    // stopped. Two peer ids with the same name reach the same row, and the second finds it already
    // changed.
    if (latest && latest->state == "stopped") latest->state = "checking";
  }
}

boost::asio::awaitable<std::vector<SendRow>> sends_view(core::App& app, core::AppState& state) {
  // The copies hold the engine across the suspension below, so the transfer pointer is still valid
  // afterwards.
  EngineLogs logs = copy_logs(state);
  SharedFileIndex index;
  // Without sends there is nothing to look up, so the share table job is skipped.
  if (!logs.sends.empty()) index = co_await shared_file_index(app);
  auto live = live_send_rows(logs.sends, logs.requests, index, names_of(state),
                             routes_of(logs.transfer));
  co_return complete_view(state, logs, std::move(live));
}

std::vector<SendRow> sends_view_blocking(core::AppState& state, const SharedFileIndex& index) {
  EngineLogs logs = copy_logs(state);
  auto live = live_send_rows(logs.sends, logs.requests, index, names_of(state),
                             routes_of(logs.transfer));
  return complete_view(state, logs, std::move(live));
}

}  // namespace montaro::shares
