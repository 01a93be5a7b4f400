#include "engine/net/detail/mux.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <fmt/format.h>

namespace montaro::engine::net::detail {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// What may wait to be written before senders wait: a few pieces, enough to keep the socket busy.
constexpr std::size_t max_queued_bytes = 4 * 1024 * 1024;
constexpr std::size_t max_batch = 32;
// After our close frame, how long the peer gets to read it before the socket goes.
constexpr auto linger_time = std::chrono::seconds(2);

}  // namespace

Mux::Mux(std::shared_ptr<void> keep, Strand strand, std::unique_ptr<TlsStream> tls)
    : keep_(std::move(keep)), strand_(std::move(strand)), tls_(std::move(tls)), linger_(strand_) {}

Mux::~Mux() = default;

void Mux::start(FrameHandler on_frame, ClosedHandler on_closed) {
  asio::post(strand_, [self = shared_from_this(), on_frame = std::move(on_frame), on_closed = std::move(on_closed)]() mutable {
    self->on_frame_ = std::move(on_frame);
    self->on_closed_ = std::move(on_closed);
    self->read_head();
  });
}

bool Mux::is_open() const {
  std::lock_guard lock(mutex_);
  return !closing_ && !gone_;
}

bool Mux::send(FrameBytes frame) {
  std::unique_lock lock(mutex_);
  room_.wait(lock, [&] { return closing_ || gone_ || queued_bytes_ < max_queued_bytes; });
  if (closing_ || gone_) return false;
  queued_bytes_ += frame.size();
  queue_.push_back(std::move(frame));
  if (!write_running_) {
    write_running_ = true;
    asio::post(strand_, [self = shared_from_this()] { self->write_next(); });
  }
  return true;
}

void Mux::close(std::uint32_t code, std::string_view reason) {
  std::lock_guard lock(mutex_);
  if (closing_ || gone_) return;
  FrameBytes frame = make_code_frame(FrameKind::close, 0, code, reason);
  queued_bytes_ += frame.size();
  queue_.push_back(std::move(frame));
  closing_ = true;
  room_.notify_all();
  if (!write_running_) {
    write_running_ = true;
    asio::post(strand_, [self = shared_from_this()] { self->write_next(); });
  }
}

void Mux::abort(base::Error why) {
  // With its io context stopped (the endpoint shut down) nothing else runs on the strand.
  if (strand_.get_inner_executor().context().stopped()) return finish(std::move(why));
  asio::post(strand_, [self = shared_from_this(), why = std::move(why)]() mutable { self->finish(std::move(why)); });
}

void Mux::resume_reading() {
  asio::post(strand_, [self = shared_from_this()] {
    if (!self->paused_ || self->finished_) return;
    self->paused_ = false;
    self->read_head();
  });
}

void Mux::read_head() {
  asio::async_read(*tls_, asio::buffer(head_),
                   asio::bind_executor(strand_, [self = shared_from_this()](error_code ec, std::size_t) {
                     if (self->finished_) return;
                     if (ec) return self->finish(base::Error("connection lost").caused_by(ec.message()));
                     auto head = parse_head(self->head_);
                     if (!head) return self->finish(std::move(head).error());
                     self->read_payload(*head);
                   }));
}

void Mux::read_payload(FrameHead head) {
  payload_.resize(head.length);
  asio::async_read(*tls_, asio::buffer(payload_),
                   asio::bind_executor(strand_, [self = shared_from_this(), head](error_code ec, std::size_t) {
                     if (self->finished_) return;
                     if (ec) return self->finish(base::Error("connection lost").caused_by(ec.message()));
                     InFrame frame{head.kind, head.stream, std::move(self->payload_)};
                     self->payload_ = {};
                     if (frame.kind == FrameKind::close) {
                       auto closed = parse_code_reason(frame.payload);
                       base::Error why = closed ? base::Error(fmt::format("connection closed by peer: {} (code {})",
                                                                          closed->reason, closed->code),
                                                              closed->code == reset_permission && closed->reason == "permission"
                                                                  ? base::ErrorKind::not_allowed
                                                                  : base::ErrorKind::interrupted)
                                                : std::move(closed).error();
                       return self->finish(std::move(why));
                     }
                     if (!self->on_frame_(std::move(frame))) {
                       self->paused_ = true;
                       return;
                     }
                     self->read_head();
                   }));
}

void Mux::write_next() {
  std::vector<asio::const_buffer> buffers;
  {
    std::lock_guard lock(mutex_);
    writing_.clear();
    if (gone_ || queue_.empty()) {
      write_running_ = false;
      if (closing_ && !gone_) {
        // Our close frame is out: let the peer read it, then go.
        linger_.expires_after(linger_time);
        linger_.async_wait(asio::bind_executor(strand_, [self = shared_from_this()](error_code ec) {
          if (!ec) self->finish(base::Error("connection closed"));
        }));
        error_code ignored;
        tls_->lowest_layer().shutdown(asio::ip::tcp::socket::shutdown_send, ignored);
      }
      return;
    }
    while (!queue_.empty() && writing_.size() < max_batch) {
      writing_.push_back(std::move(queue_.front()));
      queue_.pop_front();
    }
  }
  for (const auto& frame : writing_) buffers.emplace_back(asio::buffer(frame));
  asio::async_write(*tls_, buffers, asio::bind_executor(strand_, [self = shared_from_this()](error_code ec, std::size_t) {
                      {
                        std::lock_guard lock(self->mutex_);
                        if (!self->gone_)
                          for (const auto& frame : self->writing_) self->queued_bytes_ -= frame.size();
                        self->room_.notify_all();
                      }
                      if (ec) {
                        {
                          std::lock_guard lock(self->mutex_);
                          self->write_running_ = false;
                        }
                        return self->finish(base::Error("connection lost").caused_by(ec.message()));
                      }
                      self->write_next();
                    }));
}

void Mux::finish(base::Error why) {
  if (finished_) return;
  finished_ = true;
  {
    std::lock_guard lock(mutex_);
    gone_ = true;
    queue_.clear();
    queued_bytes_ = 0;
    room_.notify_all();
  }
  linger_.cancel();
  error_code ignored;
  tls_->lowest_layer().close(ignored);
  if (on_closed_) {
    auto handler = std::move(on_closed_);
    on_closed_ = nullptr;
    on_frame_ = nullptr;
    handler(why);
  }
}

}  // namespace montaro::engine::net::detail
