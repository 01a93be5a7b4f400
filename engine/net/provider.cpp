#include "engine/detail/fd.hpp"
#include "engine/net/detail/provider.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "engine/collection.hpp"
#include "engine/net/detail/ranges.hpp"

namespace montaro::engine::net::detail {

base::Result<std::vector<PlannedBlob>> plan_request(BlobStore* store, const Request& request) {
  std::vector<PlannedBlob> out;
  if (const auto* many = std::get_if<FetchManyRequest>(&request)) {
    for (std::uint64_t i = 0; i < many->hashes.size(); ++i)
      if (!many->ranges.at(i).empty()) out.push_back({i, many->hashes[i]});
    return out;
  }
  const auto& fetch = std::get<FetchRequest>(request);
  if (!fetch.ranges.at(0).empty()) out.push_back({0, fetch.hash});
  if (!reaches_children(fetch.ranges)) return out;
  if (!store) return base::fail(fmt::format("blob {} not found", fetch.hash.to_hex()));
  auto sequence = store->read(fetch.hash);
  if (!sequence) return base::fail(fmt::format("blob {} not found", fetch.hash.to_hex()));
  auto children = split_hash_sequence(*sequence);
  if (!children) return base::fail(fmt::format("blob {} is not a hash sequence", fetch.hash.to_hex()));
  for (std::uint64_t k = 0; k < children->size(); ++k)
    if (!fetch.ranges.at(k + 1).empty()) out.push_back({k + 1, (*children)[k]});
  return out;
}

namespace {

// Requests served at once on one connection; more are turned away.
constexpr std::size_t max_running_requests = 16;
constexpr std::size_t update_room = 256;

struct PendingRequest {
  std::uint32_t stream = 0;
  base::Result<Request> request = base::fail("no request");
};

// What the mux's strand hands to the serving thread.
struct Inbound {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<PendingRequest> requests;
  std::map<std::uint32_t, std::shared_ptr<std::atomic<bool>>> cancelled;
  bool closed = false;
};

bool ask(ProviderContext& context, ProviderEventData data) {
  if (!context.events) return true;
  auto answer = std::make_shared<Reply<Answer>>();
  if (!context.events->send(ProviderEvent{std::move(data), answer})) return false;
  return answer->wait() == Answer::allow;
}

enum class Outcome { completed, aborted };

// Sends one blob's wanted ranges; false when the request ended early (a reset was sent, or the
// connection or the requester went away).
bool send_blob(BlobStore* store, Mux& mux, std::uint32_t stream, const PlannedBlob& blob, const RangeSet& ranges,
               const std::atomic<bool>& cancelled, UpdateStream* updates) {
  const auto reset = [&](std::string reason) {
    mux.send(make_code_frame(FrameKind::reset, stream, reset_failed, reason));
    return false;
  };
  auto file = store ? store->blob_file(blob.hash) : base::Result<std::optional<BlobStore::BlobFile>>(std::nullopt);
  if (!file || !*file) return reset(fmt::format("blob {} not found", blob.hash.to_hex()));
  const std::uint64_t size = (*file)->size;
  if (!mux.send(make_blob_frame(stream, {blob.position, blob.hash, size}))) return false;
  if (updates) updates->send(TransferStarted{blob.position, blob.hash, size});
  RangeSet wanted = clipped(ranges, size);
  if (wanted.empty()) return true;
  engine::detail::Fd fd(::open((*file)->path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return reset(fmt::format("blob {} can't be read", blob.hash.to_hex()));
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  for (const ByteRange& range : wanted.ranges) {
    for (std::uint64_t offset = range.start; offset < range.end;) {
      if (cancelled) return false;
      const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(data_piece, range.end - offset));
      FrameBytes frame = make_data_frame(stream, offset, length);
      std::size_t got = 0;
      while (got < length) {
        ssize_t n = ::pread(fd.get(), frame.data() + data_frame_prefix + got, length - got,
                            static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return reset(fmt::format("blob {} changed while it was sent", blob.hash.to_hex()));
        got += static_cast<std::size_t>(n);
      }
      if (!mux.send(std::move(frame))) return false;
      offset += length;
      if (updates) updates->send(TransferProgress{offset});
    }
  }
  return true;
}

void serve_request(ProviderContext& context, Mux& mux, std::uint64_t connection_id, std::uint32_t stream,
                   const Request& request, const std::atomic<bool>& cancelled) {
  const std::uint64_t request_id = ++context.next_request_id;
  std::shared_ptr<UpdateStream> updates = context.events ? std::make_shared<UpdateStream>(update_room) : nullptr;
  bool allowed = true;
  if (const auto* fetch = std::get_if<FetchRequest>(&request)) {
    allowed = ask(context, FetchRequested{connection_id, request_id, fetch->hash, fetch->ranges, updates});
  } else {
    const auto& many = std::get<FetchManyRequest>(request);
    allowed = ask(context, FetchManyRequested{connection_id, request_id, many.hashes, many.ranges, updates});
  }
  if (!allowed) {
    if (updates) updates->close();
    mux.send(make_code_frame(FrameKind::reset, stream, reset_permission, "permission"));
    return;
  }
  Outcome outcome = Outcome::aborted;
  auto planned = plan_request(context.store, request);
  if (!planned) {
    mux.send(make_code_frame(FrameKind::reset, stream, reset_failed, planned.error().full_text()));
  } else {
    const RangeSpec& spec = std::holds_alternative<FetchRequest>(request) ? std::get<FetchRequest>(request).ranges
                                                                         : std::get<FetchManyRequest>(request).ranges;
    bool ok = true;
    for (const PlannedBlob& blob : *planned) {
      ok = send_blob(context.store, mux, stream, blob, spec.at(blob.position), cancelled, updates.get());
      if (!ok) break;
    }
    if (ok && mux.send(make_frame(FrameKind::end, stream, {}))) outcome = Outcome::completed;
  }
  if (updates) {
    if (outcome == Outcome::completed) updates->send(TransferCompleted{});
    else updates->send(TransferAborted{});
    updates->close();
  }
}

}  // namespace

void serve_connection(ProviderContext& context, const std::shared_ptr<Mux>& mux, const EndpointId& peer) {
  const std::uint64_t connection_id = ++context.next_connection_id;
  auto inbound = std::make_shared<Inbound>();
  mux->start(
      [inbound](InFrame frame) {
        std::lock_guard lock(inbound->mutex);
        if (frame.kind == FrameKind::request) {
          if (inbound->cancelled.contains(frame.stream)) return true;
          inbound->cancelled[frame.stream] = std::make_shared<std::atomic<bool>>(false);
          inbound->requests.push_back({frame.stream, parse_request(frame.payload)});
          inbound->changed.notify_all();
        } else if (frame.kind == FrameKind::reset) {
          if (auto found = inbound->cancelled.find(frame.stream); found != inbound->cancelled.end()) *found->second = true;
        }
        return true;
      },
      [inbound](const base::Error&) {
        std::lock_guard lock(inbound->mutex);
        inbound->closed = true;
        for (auto& [stream, flag] : inbound->cancelled) *flag = true;
        inbound->changed.notify_all();
      });

  if (!ask(context, ConnectionOpened{connection_id, peer})) {
    mux->close(reset_permission, "permission");
  } else {
    mux->send(make_frame(FrameKind::accept, 0, {}));
  }

  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Worker> running;
  const auto reap = [&running] {
    std::erase_if(running, [](Worker& w) {
      if (!*w.done) return false;
      w.thread.join();
      return true;
    });
  };
  const auto refuse = [&](std::uint32_t stream, std::string reason) {
    mux->send(make_code_frame(FrameKind::reset, stream, reset_failed, reason));
    std::lock_guard lock(inbound->mutex);
    inbound->cancelled.erase(stream);
  };
  for (;;) {
    PendingRequest next;
    std::shared_ptr<std::atomic<bool>> cancelled;
    {
      std::unique_lock lock(inbound->mutex);
      inbound->changed.wait(lock, [&] { return inbound->closed || !inbound->requests.empty(); });
      if (inbound->closed) break;
      next = std::move(inbound->requests.front());
      inbound->requests.pop_front();
      cancelled = inbound->cancelled[next.stream];
    }
    if (!next.request) {
      refuse(next.stream, next.request.error().full_text());
      continue;
    }
    reap();
    if (running.size() >= max_running_requests) {
      refuse(next.stream, "too many requests at once");
      continue;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::thread thread([&context, mux, connection_id, next = std::move(next), cancelled, done, inbound] {
      serve_request(context, *mux, connection_id, next.stream, *next.request, *cancelled);
      {
        std::lock_guard lock(inbound->mutex);
        inbound->cancelled.erase(next.stream);
      }
      *done = true;
    });
    running.push_back({std::move(thread), std::move(done)});
  }
  for (auto& worker : running) worker.thread.join();
  if (context.events) context.events->send(ProviderEvent{ConnectionClosed{connection_id}, nullptr});
}

}  // namespace montaro::engine::net::detail
