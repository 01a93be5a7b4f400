#include "engine/net/detail/provider.hpp"

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <fcntl.h>
#include <unistd.h>

#include <boost/asio/use_awaitable.hpp>

#include <map>

#include <fmt/format.h>

#include "base/blocking_start.hpp"
#include "engine/blobs/collection.hpp"
#include "engine/blobs/detail/fd.hpp"
#include "engine/blobs/detail/on_strand.hpp"
#include "engine/net/detail/ranges.hpp"

namespace montaro::engine::net::detail {

namespace asio = boost::asio;
using blobs::detail::expect_on;
using blobs::detail::Fd;

base::Result<std::vector<PlannedBlob>> plan_request(blobs::BlobStore* store,
                                                    const Request& request) {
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
  auto children = blobs::split_hash_sequence(*sequence);
  if (!children) return base::fail(fmt::format("blob {} is not a hash sequence", fetch.hash.to_hex()));
  for (std::uint64_t k = 0; k < children->size(); ++k)
    if (!fetch.ranges.at(k + 1).empty()) out.push_back({k + 1, (*children)[k]});
  return out;
}

namespace {

// Requests served at once on one connection; more are turned away.
constexpr std::size_t max_running_requests = 16;
constexpr std::size_t update_room = 256;
// What one blocking step reads ahead: the next step runs while these pieces are encrypted and
// sent. Reads stay off the strand because a piece that is not in the page cache waits for the disk,
// and looking a blob up asks the store's database.
constexpr std::size_t read_budget = 1024 * 1024;

// The requests of one connection. Strand only.
struct Served {
  std::map<std::uint32_t, std::shared_ptr<bool>> cancelled;  // by stream, while it is served
  std::size_t running = 0;
  Signal idle;  // the connection waits here for its last request once it ended
};

asio::awaitable<Answer> ask(ProviderContext& context, ProviderEventData data) {
  if (!context.events) co_return Answer::allow;
  auto answer = std::make_shared<Reply<Answer>>();
  ProviderEvent event{std::move(data), answer};
  if (!co_await context.events->async_send(std::move(event), asio::use_awaitable)) co_return Answer::refuse;
  const std::optional<Answer> given = co_await answer->async_wait(asio::use_awaitable);
  co_return given.value_or(Answer::refuse);
}

// A shared file swapped for a pipe since it was published is refused here, never waited on.
Fd open_for_reading(const std::filesystem::path& path) {
  auto fd = blobs::detail::open_read(path);
  if (!fd) return Fd();
  ::posix_fadvise(fd->get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return std::move(*fd);
}

// The frames of one request's answer, made in blocking steps: each looks blobs up, opens and reads
// them until about a megabyte is ready, so that many small blobs share a step and a large one takes
// a step per megabyte. Used by one coroutine, one step after another.
class AnswerReader {
 public:
  // A frame to send, with the update it makes: started for a blob's head, progress for its data.
  struct Out {
    FrameBytes frame;
    TransferUpdate update;
    bool data = false;
  };
  struct Step {
    std::vector<Out> out;
    std::optional<std::string> reset;  // the answer stops after `out`, for this reason
    bool done = false;                 // every blob is out after `out`
  };

  AnswerReader(blobs::BlobStore* store, PieceBuffers& buffers, std::uint32_t stream,
               const Request& request)
      : store_(store), buffers_(buffers), stream_(stream), request_(request) {}

  Step next() {
    Step step;
    if (!planned_) {
      auto planned = plan_request(store_, request_);
      if (!planned) return stop(std::move(step), planned.error().full_text());
      planned_ = std::move(*planned);
    }
    for (std::size_t bytes = 0; bytes < read_budget;) {
      if (blob_ == planned_->size()) {
        step.done = true;
        return step;
      }
      const PlannedBlob& blob = (*planned_)[blob_];
      if (!fd_.valid()) {
        // The store re-checks a shared file before it hands it out.
        auto file = store_ ? store_->blob_file(blob.hash)
                           : base::Result<std::optional<blobs::BlobStore::BlobFile>>(std::nullopt);
        if (!file || !*file) return stop(std::move(step), fmt::format("blob {} not found", blob.hash.to_hex()));
        const std::uint64_t size = (*file)->size;
        step.out.push_back({make_blob_frame(stream_, {blob.position, blob.hash, size}),
                            TransferStarted{blob.position, blob.hash, size}, false});
        bytes += frame_head_size;
        wanted_ = clipped(ranges().at(blob.position), size);
        if (wanted_.empty()) {
          ++blob_;
          continue;
        }
        fd_ = open_for_reading((*file)->path);
        if (!fd_.valid()) return stop(std::move(step), fmt::format("blob {} can't be read", blob.hash.to_hex()));
        range_ = 0;
        offset_ = wanted_.ranges.front().start;
      }
      const std::uint64_t end = wanted_.ranges[range_].end;
      const auto length = static_cast<std::size_t>(std::min<std::uint64_t>(data_piece, end - offset_));
      FrameBytes frame = make_data_frame(stream_, offset_, length, buffers_.take());
      for (std::size_t got = 0; got < length;) {
        ssize_t n = ::pread(fd_.get(), frame.data() + data_frame_prefix + got, length - got,
                            static_cast<off_t>(offset_ + got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return stop(std::move(step), fmt::format("blob {} changed while it was sent", blob.hash.to_hex()));
        got += static_cast<std::size_t>(n);
      }
      offset_ += length;
      bytes += length;
      step.out.push_back({std::move(frame), TransferProgress{offset_}, true});
      if (offset_ == end) {
        if (++range_ < wanted_.ranges.size()) {
          offset_ = wanted_.ranges[range_].start;
        } else {
          fd_ = Fd();
          ++blob_;
        }
      }
    }
    return step;
  }

 private:
  static Step stop(Step step, std::string reason) {
    step.reset = std::move(reason);
    return step;
  }
  const RangeSpec& ranges() const {
    if (const auto* fetch = std::get_if<FetchRequest>(&request_)) return fetch->ranges;
    return std::get<FetchManyRequest>(request_).ranges;
  }

  blobs::BlobStore* store_;
  PieceBuffers& buffers_;
  const std::uint32_t stream_;
  const Request request_;
  std::optional<std::vector<PlannedBlob>> planned_;
  std::size_t blob_ = 0;  // the planned blob being read
  Fd fd_;                 // open while that blob's data is read
  RangeSet wanted_;
  std::size_t range_ = 0;
  std::uint64_t offset_ = 0;
};

// Sends the answer; false when it ended early (a reset was sent, or the connection or the
// requester went away). The next step is read while the last one goes out.
asio::awaitable<bool> send_answer(ProviderContext& context, Mux& mux, std::uint32_t stream, const Request& request,
                                  const bool& cancelled, UpdateStream* updates) {
  AnswerReader reader(context.store, mux.buffers(), stream, request);
  auto& pool = context.runner->blocking_pool();
  const auto read = [&reader] { return reader.next(); };
  auto ahead = base::BlockingStart<AnswerReader::Step>::start(pool, read);
  const auto sent = [&]() -> asio::awaitable<bool> {
    for (;;) {
      if (cancelled) co_return false;
      AnswerReader::Step step = co_await ahead.get();
      if (!step.reset && !step.done) ahead = base::BlockingStart<AnswerReader::Step>::start(pool, read);
      for (auto& out : step.out) {
        if (out.data && cancelled) co_return false;
        if (!co_await mux.send(std::move(out.frame))) co_return false;
        if (updates) co_await updates->async_send(std::move(out.update), asio::use_awaitable);
      }
      if (step.reset) {
        mux.queue(make_code_frame(FrameKind::reset, stream, reset_failed, *step.reset));
        co_return false;
      }
      if (step.done) {
        FrameBytes end = make_frame(FrameKind::end, stream, {});
        co_return co_await mux.send(std::move(end));
      }
    }
  };
  const bool completed = co_await sent();
  // The reader is this frame's: a read still under way must end before it goes.
  if (ahead.pending()) (void)co_await ahead.get();
  co_return completed;
}

asio::awaitable<void> serve_request(ProviderContext& context, std::shared_ptr<Mux> mux, std::shared_ptr<Served> served,
                                    std::uint64_t connection_id, std::uint32_t stream, Request request,
                                    std::shared_ptr<bool> cancelled) {
  expect_on(mux->strand());
  const std::uint64_t request_id = ++context.next_request_id;
  std::shared_ptr<UpdateStream> updates = context.events ? std::make_shared<UpdateStream>(update_room) : nullptr;
  ProviderEventData asked;
  if (const auto* fetch = std::get_if<FetchRequest>(&request)) {
    asked = FetchRequested{connection_id, request_id, fetch->hash, fetch->ranges, updates};
  } else {
    const auto& many = std::get<FetchManyRequest>(request);
    asked = FetchManyRequested{connection_id, request_id, many.hashes, many.ranges, updates};
  }
  const Answer answer = co_await ask(context, std::move(asked));
  if (answer != Answer::allow) {
    if (updates) updates->close();
    mux->queue(answer == Answer::no_right ? make_code_frame(FrameKind::reset, stream, reset_no_right, "no right")
                                          : make_code_frame(FrameKind::reset, stream, reset_permission, "permission"));
  } else {
    const bool completed = co_await send_answer(context, *mux, stream, request, *cancelled, updates.get());
    if (updates) {
      TransferUpdate last = completed ? TransferUpdate{TransferCompleted{}} : TransferUpdate{TransferAborted{}};
      co_await updates->async_send(std::move(last), asio::use_awaitable);
      updates->close();
    }
  }
  served->cancelled.erase(stream);
  if (--served->running == 0) served->idle.notify();
}

}  // namespace

asio::awaitable<void> serve_connection(ProviderContext& context, std::shared_ptr<Mux> mux, EndpointId peer) {
  expect_on(mux->strand());
  const std::uint64_t connection_id = ++context.next_connection_id;
  auto served = std::make_shared<Served>();
  const auto refuse = [&](std::uint32_t stream, std::string reason) {
    mux->queue(make_code_frame(FrameKind::reset, stream, reset_failed, reason));
  };

  ProviderEventData opened = ConnectionOpened{connection_id, peer};
  const bool allowed = co_await ask(context, std::move(opened)) == Answer::allow;
  if (!allowed) {
    mux->close(reset_permission, "permission");
    co_await mux->drain();
  } else {
    mux->queue(make_frame(FrameKind::accept, 0, {}));
  }

  while (allowed) {
    auto frame = co_await mux->read_frame();
    if (!frame) break;
    if (frame->kind == FrameKind::reset) {
      if (auto found = served->cancelled.find(frame->stream); found != served->cancelled.end()) *found->second = true;
      continue;
    }
    if (frame->kind != FrameKind::request || served->cancelled.contains(frame->stream)) continue;
    auto request = parse_request(frame->payload);
    if (!request) {
      refuse(frame->stream, request.error().full_text());
      continue;
    }
    if (served->running >= max_running_requests) {
      refuse(frame->stream, "too many requests at once");
      continue;
    }
    auto cancelled = std::make_shared<bool>(false);
    served->cancelled[frame->stream] = cancelled;
    ++served->running;
    if (!context.runner->spawn(mux->strand(), serve_request(context, mux, served, connection_id, frame->stream,
                                                            std::move(*request), cancelled))) {
      served->cancelled.erase(frame->stream);
      --served->running;
      refuse(frame->stream, "the endpoint shut down");
    }
  }
  for (auto& [stream, flag] : served->cancelled) *flag = true;
  while (served->running > 0) co_await served->idle.async_wait(asio::use_awaitable);
  if (context.events) {
    ProviderEvent closed{ConnectionClosed{connection_id}, nullptr};
    co_await context.events->async_send(std::move(closed), asio::use_awaitable);
  }
}

}  // namespace montaro::engine::net::detail
