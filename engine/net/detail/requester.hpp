#pragma once
// The requesting side of one connection: each request is a stream whose answer is checked and
// written into the caller's store as it arrives.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "engine/net/detail/mux.hpp"
#include "engine/net/peer.hpp"

namespace montaro::engine::net::detail {

// Frames of one stream, waiting for the thread that executes the request.
class Inbox {
 public:
  // False when the inbox holds enough that reading should pause.
  bool push(InFrame frame);
  // Waits for the next frame; none once closed and drained. Resumes reading when it drained
  // below half after a pause.
  std::optional<InFrame> pop();
  void close(base::Error why);
  base::Error why() const;
  void set_resume(std::function<void()> resume) { resume_ = std::move(resume); }

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<InFrame> frames_;
  std::size_t bytes_ = 0;
  bool full_ = false;
  bool closed_ = false;
  base::Error why_;
  std::function<void()> resume_;
};

class PeerConnection : public Connection, public std::enable_shared_from_this<PeerConnection> {
 public:
  PeerConnection(std::shared_ptr<Mux> mux, EndpointId remote, Route route);
  ~PeerConnection() override;

  // Starts reading and waits for the serving side to take the connection.
  base::Status start(std::chrono::milliseconds timeout);

  EndpointId remote_id() const override { return remote_; }
  Route route() const override { return route_; }
  std::unique_ptr<RequestStream> execute(BlobStore& store, const Request& request) override;
  void close(std::uint32_t code, std::string_view reason) override;

  // Used by the streams.
  void forget(std::uint32_t stream);
  void reset(std::uint32_t stream);
  const std::shared_ptr<Mux>& mux() const { return mux_; }

 private:
  bool on_frame(InFrame frame);
  void on_closed(const base::Error& why);

  std::shared_ptr<Mux> mux_;
  EndpointId remote_;
  Route route_;
  std::mutex mutex_;
  std::condition_variable answered_;
  std::optional<base::Status> accepted_;
  std::optional<base::Error> gone_;
  std::map<std::uint32_t, std::shared_ptr<Inbox>> inboxes_;
  std::uint32_t next_stream_ = 0;
};

}  // namespace montaro::engine::net::detail
