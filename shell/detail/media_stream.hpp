#pragma once
// Streams media replies over a host's HTTP connections: the file is opened and read on a small
// pool of its own, one bounded piece at a time, and written on the connection's executor. A file
// that becomes shorter while it is sent ends the connection early: the body is never padded.

#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <functional>
#include <optional>
#include <string>

#include "shell/detail/page_request.hpp"
#include "shell/shell.hpp"

namespace montaro::shell::detail {

struct MediaRequest {
  std::string id;                    // byte for byte as the path carried it
  std::optional<std::string> range;  // the Range header's value; none when absent or repeated
  bool repeated_range = false;       // several Range headers: unsatisfiable
  bool head = false;
  unsigned version = 11;
  bool keep_alive = false;
};

// The media request a page request makes, for the id its route carried.
MediaRequest media_request_of(PageRequest&& request, std::string id);

class MediaStreams {
 public:
  explicit MediaStreams(MediaLookup lookup);
  ~MediaStreams();  // stop()
  MediaStreams(const MediaStreams&) = delete;
  MediaStreams& operator=(const MediaStreams&) = delete;

  // Answers `request` on `stream`, then calls `done` on the stream's executor: true when the
  // connection may carry another request, false when it must close. The caller keeps `stream`
  // alive until then (`done` may hold its owner).
  void serve(boost::beast::tcp_stream& stream, MediaRequest request,
             std::function<void(bool reusable)> done);

  // Leaves reads not yet begun unrun and joins the pool; idempotent.
  void stop();

 private:
  MediaLookup lookup_;
  boost::asio::thread_pool pool_;
};

// A request's answer that is not media: the status alone, for the media server's refusals.
std::string bare_reply_head(int status, unsigned version, bool keep_alive);

}  // namespace montaro::shell::detail
