#pragma once
// One media request's reply, apart from any connection: the file opened, the status and the
// headers in their fixed order, and the span still to send, read piece by piece into a bounded
// buffer. Blocking: run it on the blocking pool, never on a host's I/O or window thread.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace montaro::shell::detail {

// The most one read takes from the file: what a reply in flight holds in memory.
inline constexpr std::size_t k_media_piece_size = 256 * 1024;

class MediaFile {
 public:
  MediaFile() = default;
  explicit MediaFile(int fd) : fd_(fd) {}
  ~MediaFile();
  MediaFile(MediaFile&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  MediaFile& operator=(MediaFile&& other) noexcept;
  MediaFile(const MediaFile&) = delete;
  MediaFile& operator=(const MediaFile&) = delete;

  bool is_open() const { return fd_ >= 0; }
  // Up to `buffer.size()` bytes at `offset`; fewer only at the file's end, none when it has
  // ended there (it became shorter) or the read failed.
  std::size_t read_at(std::uint64_t offset, std::vector<char>& buffer) const;

 private:
  int fd_ = -1;
};

struct MediaReply {
  int status = 404;
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  MediaFile file;                                            // open for 200 and 206
  std::uint64_t offset = 0;                                  // where the body starts
  std::uint64_t length = 0;  // the body's length, as Content-Length says
};

// The reply to a request for `path` (none: not registered) with a usable Range value (none: no
// header): 404 for no path or a file that can't be opened, read for its size or isn't a regular
// file; 416 for an empty file or an unsatisfiable range; 200 or 206 otherwise.
MediaReply media_reply(const std::optional<std::filesystem::path>& path,
                       std::optional<std::string_view> range);

// The headers of a reply with no body: the status alone, 416 with the file's size.
std::vector<std::pair<std::string, std::string>> empty_reply_headers(int status,
                                                                     std::uint64_t size = 0);

}  // namespace montaro::shell::detail
