/*
 * Judges which peers may connect and what they may fetch, and records what was sent to them.
 * accept_connection stores the peer's endpoint id under its connection id, and judge_request looks
 * it up there before checking hashes against the shares. log_send opens or extends the send of a
 * connection, note_transfer_update follows its blobs and copies their progress into that send, and
 * finish_send and connection_closed end it, in either order. Helpers such as send_of, node_of and
 * note_blob take no lock and expect the caller to hold mutex_. The free functions at the end
 * forward to the engine's access object, if it has one.
 */
#include "engine/node_access.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>

#include <fmt/format.h>

#include "base/try.hpp"
#include "engine/blobs/node_key.hpp"
#include "engine/blobs/transfer_error.hpp"

namespace montaro::engine {

namespace {

constexpr std::size_t max_refusals = 200;
constexpr std::size_t max_finished_sends = 50;
constexpr std::size_t max_finished_requests = 100;
constexpr std::uint64_t idle_after_ms = 2001;

// The dash keeps pairs apart that would otherwise run together: 1 and 23 give "1-23", 12 and 3
// give "12-3".
std::string request_key(std::uint64_t connection_id, std::uint64_t request_id) {
  return fmt::format("{}-{}", connection_id, request_id);
}

}  // namespace

std::size_t RawIdHash::operator()(const std::array<std::uint8_t, 32>& bytes) const noexcept {
  // Hashes and endpoint ids are uniformly random already.
  std::size_t out = 0;
  // The leading bytes serve as the hash value as they are. memcpy reads them without asking for
  // any alignment of the array.
  std::memcpy(&out, bytes.data(), sizeof out);
  return out;
}

// The clock is kept by reference and has to outlive this object.
NodeAccess::NodeAccess(const base::Clock& clock) : clock_(clock) {}

std::uint64_t NodeAccess::now_ms() const {
  return static_cast<std::uint64_t>(base::unix_ms(clock_));
}

// Gives an empty string once the connection is closed or if it was never accepted, which is why a
// send keeps its own copy of the node.
std::string NodeAccess::node_of(std::uint64_t connection_id) const {
  auto it = connections_.find(connection_id);
  return it == connections_.end() ? std::string() : base::hex_lower(it->second.endpoint);
}

// Replaces both hash sets as a whole, so hashes missing from the new sets can no longer be fetched
// through this share. The barred set, like the allowed one, is left alone.
void NodeAccess::register_share(std::string_view key, std::set<blobs::Hash> roots,
                                std::set<blobs::Hash> children) {
  std::lock_guard lock(mutex_);
  auto it = shares_.find(key);
  // set_nodes creates a missing entry in the same way, so nodes may be set before or after the
  // share is registered.
  if (it == shares_.end()) it = shares_.emplace(std::string(key), ShareAccess{}).first;
  it->second.roots = {roots.begin(), roots.end()};
  it->second.children = {children.begin(), children.end()};
}

// The barred set goes too, and an unknown key is ignored. Connections stay open, but their next
// request is judged by the shares that remain.
void NodeAccess::unregister_share(std::string_view key) {
  std::lock_guard lock(mutex_);
  if (auto it = shares_.find(key); it != shares_.end()) shares_.erase(it);
}

namespace {

base::Result<std::unordered_set<net::EndpointId, RawIdHash>> parse_nodes(
    const std::vector<std::string>& ids) {
  std::unordered_set<net::EndpointId, RawIdHash> out;
  for (const auto& text : ids) {
    auto id = blobs::parse_endpoint_id(text);
    if (!id) return base::fail(blobs::device_id_error(text, id.error().full_text()));
    out.insert(*id);
  }
  return out;
}

}  // namespace

base::Status NodeAccess::set_nodes(std::string_view key, const std::vector<std::string>& ids,
                                   NodeSet ShareAccess::*which) {
  // The ids are parsed before the lock is taken and before shares_ is touched, so a bad id leaves
  // the previous set in force. The new list replaces that set, and an empty list clears it.
  MONTARO_TRY(auto nodes, parse_nodes(ids));
  std::lock_guard lock(mutex_);
  auto it = shares_.find(key);
  if (it == shares_.end()) it = shares_.emplace(std::string(key), ShareAccess{}).first;
  it->second.*which = std::move(nodes);
  return {};
}

base::Status NodeAccess::set_allowed_nodes(std::string_view key,
                                           const std::vector<std::string>& ids) {
  return set_nodes(key, ids, &ShareAccess::allowed);
}

base::Status NodeAccess::set_barred_nodes(std::string_view key,
                                          const std::vector<std::string>& ids) {
  return set_nodes(key, ids, &ShareAccess::barred);
}

bool NodeAccess::has_refusals() const {
  std::lock_guard lock(mutex_);
  return !refusals_.empty();
}

// Copying out and clearing happen under one lock, so a refusal logged meanwhile is neither lost
// nor handed out twice.
std::vector<Refusal> NodeAccess::take_refusals() {
  std::lock_guard lock(mutex_);
  std::vector<Refusal> out(std::make_move_iterator(refusals_.begin()),
                           std::make_move_iterator(refusals_.end()));
  refusals_.clear();
  return out;
}

std::vector<SendRecord> NodeAccess::send_log() const {
  std::lock_guard lock(mutex_);
  std::vector<SendRecord> out;
  out.reserve(sends_.size());
  // New sends are appended at the back, so walking backwards gives the newest first. The order is
  // that of each connection's first logged request; later requests do not move a send.
  for (auto it = sends_.rbegin(); it != sends_.rend(); ++it) out.push_back(it->record);
  return out;
}

std::vector<RequestRecord> NodeAccess::request_log() const {
  std::lock_guard lock(mutex_);
  std::vector<RequestRecord> out;
  out.reserve(requests_.size());
  for (auto it = requests_.rbegin(); it != requests_.rend(); ++it) out.push_back(it->record);
  return out;
}

// Idleness is judged for each connection, not for each node: a node with one busy and one idle
// connection is still listed, and one with several idle connections is listed once.
std::set<std::string> NodeAccess::idle_peers() const {
  std::lock_guard lock(mutex_);
  std::uint64_t now = now_ms();
  std::unordered_set<std::uint64_t> busy;
  for (const auto& s : sends_)
    if (s.open_requests > 0) busy.insert(s.connection_id);
  std::set<std::string> out;
  for (const auto& [id, c] : connections_) {
    if (busy.contains(id)) continue;
    // A clock that stepped back would make the unsigned difference wrap to a huge age, so it
    // counts as 0. A connection made at 10000 is not yet idle at 12000 but is at 12001.
    std::uint64_t age = now > c.connected_ms ? now - c.connected_ms : 0;
    if (age < idle_after_ms) continue;
    out.insert(base::hex_lower(c.endpoint));
  }
  return out;
}

bool NodeAccess::accept_connection(std::uint64_t connection_id,
                                   const std::optional<net::EndpointId>& endpoint) {
  std::lock_guard lock(mutex_);
  // A missing endpoint has to be ruled out first, because the check below dereferences it.
  if (!endpoint || shares_.empty()) {
    log_refusal_locked(endpoint, "connection");
    return false;
  }
  // A member barred from every share still connects, so that its requests can be told why.
  bool allowed = std::any_of(shares_.begin(), shares_.end(), [&](const auto& share) {
    return share.second.allowed.contains(*endpoint) || share.second.barred.contains(*endpoint);
  });
  if (!allowed) {
    log_refusal_locked(endpoint, "connection");
    return false;
  }
  // An id that is already present gets the new endpoint and a fresh connection time.
  connections_.insert_or_assign(connection_id, PeerConnection{*endpoint, now_ms()});
  return true;
}

void NodeAccess::connection_closed(std::uint64_t connection_id) {
  std::lock_guard lock(mutex_);
  connections_.erase(connection_id);
  // There is no send if the connection never had a request logged. If requests are still open, the
  // send is only marked closed here and finish_send completes it with the last of them.
  if (SendEntry* send = send_of(connection_id)) {
    send->closed = true;
    if (send->open_requests == 0) {
      send->record.finished = true;
      drop_finished_sends();
    }
  }
}

void NodeAccess::all_connections_closed() {
  std::lock_guard lock(mutex_);
  connections_.clear();
  for (auto& send : sends_) {
    send.closed = true;
    if (send.open_requests == 0) send.record.finished = true;
  }
}

bool NodeAccess::check_request(std::uint64_t connection_id, const std::vector<blobs::Hash>& hashes,
                               bool children) {
  // Both refuse and no_right become false here; callers that need the difference use
  // judge_request.
  return judge_request(connection_id, hashes, children) == net::Answer::allow;
}

// The request is judged as a whole: the first hash that is not accepted decides the answer, and
// only that one refusal is logged.
net::Answer NodeAccess::judge_request(std::uint64_t connection_id,
                                      const std::vector<blobs::Hash>& hashes, bool children) {
  std::lock_guard lock(mutex_);
  auto conn = connections_.find(connection_id);
  if (conn == connections_.end()) {
    log_refusal_locked(std::nullopt, "request");
    return net::Answer::refuse;
  }
  const net::EndpointId& peer = conn->second.endpoint;
  // An empty request from a known connection is allowed even when there are no shares, so this
  // comes before the check for them.
  if (hashes.empty()) return net::Answer::allow;
  if (shares_.empty()) {
    log_refusal_locked(peer, "request");
    return net::Answer::refuse;
  }
  for (const auto& hash : hashes) {
    // With children set, only roots count. For a share with root R and child C, asking for C is
    // accepted with children false and refused with it true.
    const auto holds = [&](const ShareAccess& share) {
      return share.roots.contains(hash) || (!children && share.children.contains(hash));
    };
    // Each hash may come through a different share the peer is on.
    bool accepted = std::any_of(shares_.begin(), shares_.end(), [&](const auto& entry) {
      return entry.second.allowed.contains(peer) && holds(entry.second);
    });
    if (!accepted) {
      // Names the first share in key order that holds the hash, whether or not the peer is on it.
      // The name goes only into the log.
      auto holder = std::find_if(shares_.begin(), shares_.end(),
                                 [&](const auto& entry) { return holds(entry.second); });
      log_refusal_locked(peer, "request", holder == shares_.end() ? "" : holder->first);
      // All shares are searched again because the share that bars the peer may be another than the
      // holder found above. A peer barred from one share but allowed on another that holds the
      // hash was accepted before this point.
      bool barred = std::any_of(shares_.begin(), shares_.end(), [&](const auto& entry) {
        return entry.second.barred.contains(peer) && holds(entry.second);
      });
      return barred ? net::Answer::no_right : net::Answer::refuse;
    }
  }
  return net::Answer::allow;
}

void NodeAccess::log_refusal(const std::optional<net::EndpointId>& endpoint,
                             std::string_view what, std::string_view share) {
  std::lock_guard lock(mutex_);
  log_refusal_locked(endpoint, what, share);
}

// For callers that already hold mutex_. It is not recursive, so they must not go through
// log_refusal.
void NodeAccess::log_refusal_locked(const std::optional<net::EndpointId>& endpoint,
                                    std::string_view what, std::string_view share) {
  // Dropping the oldest before adding keeps the log at 200 entries: the 201st refusal pushes out
  // the first.
  if (refusals_.size() >= max_refusals) refusals_.pop_front();
  refusals_.push_back({endpoint ? base::hex_lower(*endpoint) : std::string(), std::string(what),
                       std::string(share)});
}

// Searches from the newest, so if a connection id occurs twice its latest send is found. The
// pointer must not be used after an erase from sends_.
NodeAccess::SendEntry* NodeAccess::send_of(std::uint64_t connection_id) {
  for (auto it = sends_.rbegin(); it != sends_.rend(); ++it)
    if (it->connection_id == connection_id) return &*it;
  return nullptr;
}

// Removes at most one send for each call, the oldest finished one, and never an unfinished one.
// With 51 finished, one goes and 50 stay. The erase can invalidate pointers from send_of, so
// callers do this last.
void NodeAccess::drop_finished_sends() {
  auto finished = std::count_if(sends_.begin(), sends_.end(),
                                [](const SendEntry& s) { return s.record.finished; });
  if (static_cast<std::size_t>(finished) > max_finished_sends) {
    auto oldest = std::find_if(sends_.begin(), sends_.end(),
                               [](const SendEntry& s) { return s.record.finished; });
    sends_.erase(oldest);
  }
}

void NodeAccess::log_send(std::uint64_t connection_id, std::uint64_t request_id,
                          const std::vector<blobs::Hash>& hashes) {
  std::lock_guard lock(mutex_);
  SendEntry* send = send_of(connection_id);
  // Only the first request of a connection gets here; later ones add to the same send, which keeps
  // the first request's id and start time.
  if (send == nullptr) {
    SendEntry entry;
    entry.connection_id = connection_id;
    entry.record.id = request_key(connection_id, request_id);
    entry.record.node = node_of(connection_id);
    entry.record.started_ms = now_ms();
    sends_.push_back(std::move(entry));
    send = &sends_.back();
  }
  ++send->open_requests;
  // A request logged after the send had finished opens it again, and finish_send has to end it
  // once more.
  send->record.finished = false;
  append_hashes(*send, hashes);
  drop_finished_sends();
}

// Keeps hashes, blobs and running at the same length, so that one position is valid in all three.
// With 3 hashes present, adding 2 puts them at positions 3 and 4 and grows all three to 5.
void NodeAccess::append_hashes(SendEntry& send, const std::vector<blobs::Hash>& hashes) {
  SendRecord& record = send.record;
  const std::size_t first = record.hashes.size();
  record.hashes.reserve(first + hashes.size());
  for (const auto& h : hashes) {
    send.positions[h].push_back(record.hashes.size());
    record.hashes.push_back(h.to_hex());
  }
  record.blobs.resize(record.hashes.size());
  send.running.resize(record.hashes.size());
  // Zero bytes are delivered the moment they are asked for: no update ever comes for them.
  for (std::size_t i = 0; i < hashes.size(); ++i)
    if (hashes[i] == blobs::empty_hash()) record.blobs[first + i].completed = true;
}

void NodeAccess::add_send_hashes(std::uint64_t connection_id,
                                 const std::vector<blobs::Hash>& hashes) {
  std::lock_guard lock(mutex_);
  // Does not touch open_requests, since these hashes belong to a request log_send has already
  // counted.
  if (SendEntry* send = send_of(connection_id)) append_hashes(*send, hashes);
}

void NodeAccess::finish_send(std::uint64_t connection_id, std::uint64_t request_id) {
  std::lock_guard lock(mutex_);
  SendEntry* send = send_of(connection_id);
  for (auto& r : requests_)
    if (r.connection_id == connection_id && r.request_id == request_id &&
        r.record.status == BlobSendStatus::in_progress) {
      // Records of this request still in progress will get no further update. Clearing their
      // running flag frees the position for another attempt at the same hash.
      r.record.status = BlobSendStatus::stopped;
      if (send != nullptr && r.position) send->running[*r.position] = false;
    }
  // Without the check for zero, the unsigned count would wrap on a surplus call.
  if (send == nullptr || send->open_requests == 0) return;
  // The last request ends the send only if the connection is closed. While it is open, the peer
  // may still send another request that belongs here.
  if (--send->open_requests == 0 && send->closed) {
    send->record.finished = true;
    drop_finished_sends();
  }
}

void NodeAccess::note_blob(const RequestEntry& entry) {
  if (!entry.position) return;
  SendEntry* send = send_of(entry.connection_id);
  if (send == nullptr || *entry.position >= send->record.blobs.size()) return;
  BlobProgress& blob = send->record.blobs[*entry.position];
  blob.sent = entry.record.sent;
  blob.updated_ms = entry.record.updated_ms;
  // Once completed, a place stays completed, even if a later update for it is in progress or
  // stopped.
  blob.completed = blob.completed || entry.record.status == BlobSendStatus::completed;
  send->running[*entry.position] = entry.record.status == BlobSendStatus::in_progress;
}

NodeAccess::RequestEntry* NodeAccess::current_record(std::uint64_t connection_id,
                                                     std::uint64_t request_id,
                                                     std::uint64_t index) {
  // Searched from the newest, so a blob index that was started again finds its latest record.
  for (auto it = requests_.rbegin(); it != requests_.rend(); ++it)
    if (it->connection_id == connection_id && it->request_id == request_id && it->index == index)
      return &*it;
  return nullptr;
}

void NodeAccess::note_transfer_update(std::uint64_t connection_id, std::uint64_t request_id,
                                      std::optional<std::uint64_t>& current,
                                      const net::TransferUpdate& update) {
  std::lock_guard lock(mutex_);
  std::uint64_t now = now_ms();
  RequestEntry* record = current ? current_record(connection_id, request_id, *current) : nullptr;
  bool running = record != nullptr && record->record.status == BlobSendStatus::in_progress;
  // Needs a record; both callers test running first, which implies one. The full size is set
  // because the last progress update may have stopped short of it.
  const auto complete = [&] {
    record->record.sent = record->record.size;
    record->record.status = BlobSendStatus::completed;
    record->record.updated_ms = now;
    note_blob(*record);
  };

  if (const auto* started = std::get_if<net::TransferStarted>(&update)) {
    // The provider reports no completion between blobs: the next one starting ends the last.
    if (running) complete();
    // Moved on only after the previous blob was completed, since record was looked up through the
    // old index.
    current = started->index;
    RequestEntry entry{connection_id, request_id, started->index, std::nullopt, {}};
    SendEntry* send = send_of(connection_id);
    entry.record.id = send != nullptr ? send->record.id : request_key(connection_id, request_id);
    if (send != nullptr) {
      // The first place of this hash the peer has not had yet; a hash listed twice is sent twice.
      if (auto at = send->positions.find(started->hash); at != send->positions.end()) {
        // If the hash stands at positions 0 and 4 and 0 is completed, this start takes 4. If no
        // place is free, position stays empty and note_blob does nothing.
        for (std::size_t p : at->second) {
          if (send->record.blobs[p].completed || send->running[p]) continue;
          entry.position = p;
          break;
        }
      }
    }
    // The send's node: the connection may have closed before its updates were read.
    entry.record.node = send != nullptr ? send->record.node : node_of(connection_id);
    entry.record.hash = started->hash.to_hex();
    entry.record.size = started->size;
    entry.record.started_ms = now;
    entry.record.updated_ms = now;
    // Marks the position as running, so that a second start of the same hash picks the next place.
    // It has to come before the entry is moved away.
    note_blob(entry);
    requests_.push_back(std::move(entry));
    auto done = std::count_if(requests_.begin(), requests_.end(), [](const RequestEntry& r) {
      return r.record.status != BlobSendStatus::in_progress;
    });
    // The entry just added is in progress and not counted, so the erase cannot hit it. Blobs in
    // progress may take the log beyond 100.
    if (static_cast<std::size_t>(done) > max_finished_requests) {
      auto oldest = std::find_if(requests_.begin(), requests_.end(), [](const RequestEntry& r) {
        return r.record.status != BlobSendStatus::in_progress;
      });
      requests_.erase(oldest);
    }
  } else if (const auto* progress = std::get_if<net::TransferProgress>(&update)) {
    if (record != nullptr) {
      // Capped at the size: an end offset of 1024 for a blob of 1000 bytes is recorded as 1000.
      record->record.sent = std::min(record->record.size, progress->end_offset);
      record->record.updated_ms = now;
      note_blob(*record);
    }
  } else if (std::holds_alternative<net::TransferCompleted>(update)) {
    if (running) complete();
  } else if (std::holds_alternative<net::TransferAborted>(update)) {
    // A blob that already completed or stopped keeps its status. For a running one, sent stays at
    // the last progress seen.
    if (running) {
      record->record.status = BlobSendStatus::stopped;
      record->record.updated_ms = now;
      note_blob(*record);
    }
  }
}

// --- through the engine
// ---------------------------------------------------------------------------

base::Status set_allowed_nodes(const TransferEngine& engine, std::string_view key,
                               const std::vector<std::string>& ids) {
  auto access = engine.access();
  // Setting nodes without an access object is an error, as there is nowhere to keep the
  // restriction. The queries below return false or an empty result instead.
  if (!access) return base::fail("this node is not restricted");
  return access->set_allowed_nodes(key, ids);
}

base::Status set_barred_nodes(const TransferEngine& engine, std::string_view key,
                              const std::vector<std::string>& ids) {
  auto access = engine.access();
  if (!access) return base::fail("this node is not restricted");
  return access->set_barred_nodes(key, ids);
}

bool has_refusals(const TransferEngine& engine) {
  auto access = engine.access();
  return access && access->has_refusals();
}

std::vector<Refusal> take_refusals(const TransferEngine& engine) {
  auto access = engine.access();
  return access ? access->take_refusals() : std::vector<Refusal>{};
}

std::vector<SendRecord> send_log(const TransferEngine& engine) {
  auto access = engine.access();
  return access ? access->send_log() : std::vector<SendRecord>{};
}

std::vector<RequestRecord> request_log(const TransferEngine& engine) {
  auto access = engine.access();
  return access ? access->request_log() : std::vector<RequestRecord>{};
}

std::set<std::string> idle_peers(const TransferEngine& engine) {
  auto access = engine.access();
  // An empty set can therefore mean that no peer is idle or that the engine keeps no access
  // record.
  return access ? access->idle_peers() : std::set<std::string>{};
}

}  // namespace montaro::engine
