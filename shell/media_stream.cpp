/*
 * Sends one media reply at a time on a connection's stream, with file reads on a small pool and
 * socket writes on the stream's executor. serve() looks the id up and starts a MediaSend, which
 * opens the file and reads a first piece, writes the head, then alternates writes and reads until
 * the span is sent. Each step is started by the one before it, so its fields need no lock although
 * two threads use them. The done callback then tells the owner whether the stream can carry
 * another request.
 */
#include "shell/detail/media_stream.hpp"

#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/status.hpp>

#include <chrono>
#include <memory>
#include <utility>

#include "base/debug_quote.hpp"
#include "base/log.hpp"
#include "shell/detail/media_range.hpp"
#include "shell/detail/media_reply.hpp"

namespace montaro::shell::detail {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;

// A client that stops reading for this long is dropped, as the page host drops idle ones.
constexpr auto k_write_timeout = std::chrono::seconds(120);

std::string status_line(int status, unsigned version) {
  auto reason = beast::http::obsolete_reason(static_cast<beast::http::status>(status));
  return std::string(version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ") + std::to_string(status) + " " +
         std::string(reason.data(), reason.size()) + "\r\n";
}

// Adds the Connection header and the closing blank line itself. Names and values are copied as
// they are, so they must not contain line breaks.
std::string reply_head(const MediaReply& reply, unsigned version, bool keep_alive) {
  std::string head = status_line(reply.status, version);
  for (const auto& [name, value] : reply.headers) head += name + ": " + value + "\r\n";
  head += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
  return head;
}

// Holds the stream only by reference, so the caller's done callback must keep the stream alive
// until it has run.
class MediaSend final : public std::enable_shared_from_this<MediaSend> {
 public:
  MediaSend(beast::tcp_stream& stream, asio::thread_pool& pool, MediaRequest request,
            std::function<void(bool)> done)
      : stream_(stream), pool_(pool), request_(std::move(request)), done_(std::move(done)) {}

  void start(std::optional<std::filesystem::path> path) {
    // Two hops: the disk work goes to the pool, then control returns to the stream's executor,
    // because the stream must not be used from a pool thread.
    asio::post(pool_, [self = shared_from_this(), path = std::move(path)] {
      self->open(path);
      asio::post(self->stream_.get_executor(), [self] { self->send_head(); });
    });
  }

 private:
  // On the pool: the file, its reply, and the first piece, so that a file already shorter than
  // its span still gets a 500 rather than a cut body.
  void open(const std::optional<std::filesystem::path>& path) {
    std::optional<std::string_view> range;
    if (request_.range) range = usable_range(*request_.range);
    // Several Range headers are several ranges, which a reply of one span can't answer.
    if (request_.repeated_range) range = std::string_view("several");
    reply_ = media_reply(path, range);
    // A HEAD reply keeps its length for the log and headers but needs no bytes, so nothing is
    // read.
    if (reply_.length == 0 || request_.head) return;
    // The minimum is taken in 64 bits before the cast, so a huge span can't be cut to a wrong
    // size. A two-byte range gets a two-byte buffer.
    buffer_.resize(
        static_cast<std::size_t>(std::min<std::uint64_t>(reply_.length, k_media_piece_size)));
    filled_ = reply_.file.read_at(reply_.offset, buffer_);
    // No head has been sent yet, so the whole reply can still be swapped for an error.
    if (filled_ == 0) {
      reply_ = MediaReply{500, empty_reply_headers(500), {}, 0, 0};
      buffer_.clear();
      buffer_.shrink_to_fit();
    }
  }

  void send_head() {
    base::log_debug("media", std::string(request_.head ? "HEAD" : "GET") + " Range: " +
                                 (request_.repeated_range ? std::string("(repeated)")
                                  : request_.range        ? base::debug_quoted(*request_.range)
                                                          : std::string("(none)")) +
                                 " -> " + std::to_string(reply_.status) + " " +
                                 std::to_string(reply_.length) + " bytes");
    head_ = reply_head(reply_, request_.version, request_.keep_alive);
    stream_.expires_after(k_write_timeout);
    asio::async_write(stream_, asio::buffer(head_),
                      [self = shared_from_this()](beast::error_code error, std::size_t) {
                        if (error) return self->finish(false);
                        if (self->request_.head || self->reply_.length == 0) {
                          return self->finish(self->request_.keep_alive);
                        }
                        self->send_piece();
                      });
  }

  void send_piece() {
    // Renewed for each piece, so the limit is on one stalled write and not on the time the whole
    // file takes.
    stream_.expires_after(k_write_timeout);
    // Sends filled_ bytes and not the whole buffer, since a short read leaves old bytes behind
    // them.
    asio::async_write(stream_, asio::buffer(buffer_.data(), filled_),
                      [self = shared_from_this()](beast::error_code error, std::size_t) {
                        if (error) return self->finish(false);
                        self->sent_ += self->filled_;
                        if (self->sent_ >= self->reply_.length) {
                          return self->finish(self->request_.keep_alive);
                        }
                        self->read_next();
                      });
  }

  void read_next() {
    asio::post(pool_, [self = shared_from_this()] {
      auto left = self->reply_.length - self->sent_;
      // Shrinks the buffer for the last piece so that no byte past the span is sent. With a length
      // of 10 and 8 sent, 2 are left, read from offset + 8.
      if (left < self->buffer_.size()) self->buffer_.resize(static_cast<std::size_t>(left));
      self->filled_ = self->reply_.file.read_at(self->reply_.offset + self->sent_, self->buffer_);
      asio::post(self->stream_.get_executor(), [self] {
        // The file ended early: the length promised can't be kept, so the connection ends.
        if (self->filled_ == 0) {
          base::log_debug(
              "media", "the file became shorter after " + std::to_string(self->sent_) + " bytes");
          return self->finish(false);
        }
        self->send_piece();
      });
    });
  }

  // The file is released first, because done may start the next request on this stream at once.
  // Moving done_ out makes it run at most once and drops its hold on the connection.
  void finish(bool reusable) {
    reply_.file = MediaFile();
    auto done = std::move(done_);
    if (done) done(reusable);
  }

  beast::tcp_stream& stream_;
  asio::thread_pool& pool_;
  MediaRequest request_;
  std::function<void(bool)> done_;
  MediaReply reply_;
  std::string head_;
  std::vector<char> buffer_;
  std::size_t filled_ = 0;
  std::uint64_t sent_ = 0;
};

}  // namespace

MediaStreams::MediaStreams(MediaLookup lookup) : lookup_(std::move(lookup)), pool_(2) {}

MediaStreams::~MediaStreams() { stop(); }

// Reads still queued are dropped and a running one is waited for. Calling it again does no harm,
// which the destructor relies on.
void MediaStreams::stop() {
  pool_.stop();
  pool_.join();
}

void MediaStreams::serve(beast::tcp_stream& stream, MediaRequest request,
                         std::function<void(bool reusable)> done) {
  // The lookup is a short locked search and never touches the disk.
  std::optional<std::filesystem::path> path;
  // The id must be read here, before the request is moved into MediaSend. An empty path is passed
  // on too, and becomes an error reply there.
  if (lookup_) path = lookup_(request.id);
  std::make_shared<MediaSend>(stream, pool_, std::move(request), std::move(done))
      ->start(std::move(path));
}

// A range is kept only when exactly one header came: none leaves range empty and repeated_range
// false, two leave it empty and repeated_range true.
MediaRequest media_request_of(PageRequest&& request, std::string id) {
  MediaRequest media;
  media.id = std::move(id);
  if (request.range_headers == 1) media.range = std::move(request.range);
  media.repeated_range = request.range_headers > 1;
  media.head = request.method == Method::head;
  media.version = request.version;
  media.keep_alive = request.keep_alive;
  return media;
}

// The zero length means no body follows, so this head is the complete reply.
std::string bare_reply_head(int status, unsigned version, bool keep_alive) {
  MediaReply reply{status, empty_reply_headers(status), {}, 0, 0};
  return reply_head(reply, version, keep_alive);
}

}  // namespace montaro::shell::detail
