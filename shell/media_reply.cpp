/*
 * Prepares the reply to a media request: status, headers, the span to send and the open file to
 * read it from. media_reply opens and checks the file, asks media_span for the bytes, and hands
 * the descriptor over inside the reply. The content itself is read later and piecewise through
 * MediaFile::read_at.
 */
#include "shell/detail/media_reply.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "shell/detail/media_range.hpp"

namespace montaro::shell::detail {

// A negative descriptor means no file is held, so an empty or moved-from object closes nothing.
MediaFile::~MediaFile() {
  if (fd_ >= 0) ::close(fd_);
}

MediaFile& MediaFile::operator=(MediaFile&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    // Leaves -1 in the source, so the descriptor has one owner and is closed once.
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

std::size_t MediaFile::read_at(std::uint64_t offset, std::vector<char>& buffer) const {
  while (true) {
    // pread takes its own offset and leaves the file position alone. A return of 0 stands for the
    // end of the file and for a read error alike; only an interrupted call is repeated.
    auto n = ::pread(fd_, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return 0;
  }
}

std::vector<std::pair<std::string, std::string>> empty_reply_headers(int status,
                                                                     std::uint64_t size) {
  std::vector<std::pair<std::string, std::string>> headers;
  if (status == 416) headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
  // Framing only: without a length the connection could not carry the next request.
  headers.emplace_back("Content-Length", "0");
  return headers;
}

MediaReply media_reply(const std::optional<std::filesystem::path>& path,
                       std::optional<std::string_view> range) {
  MediaReply reply;
  reply.headers = empty_reply_headers(404);
  if (!path) return reply;
  // Not blocking on open: a pipe or device put where the file was would hold the thread, and
  // is refused below anyway.
  int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  // Takes ownership at once, so every early return below closes the descriptor.
  MediaFile file(fd);
  if (!file.is_open()) return reply;
  struct stat info {};
  // Asks the open descriptor, not the path, so the type and size belong to the very file that will
  // be read even if the path is replaced meanwhile.
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return reply;
  auto size = static_cast<std::uint64_t>(info.st_size);
  auto span = media_span(range, size);
  if (span.kind == MediaSpan::Kind::unsatisfiable) {
    reply.status = 416;
    reply.headers = empty_reply_headers(416, size);
    return reply;
  }
  reply.status = span.kind == MediaSpan::Kind::part ? 206 : 200;
  reply.offset = span.first;
  // Both ends are included: 100 to 999 is 900 bytes.
  reply.length = span.last - span.first + 1;
  reply.headers.clear();
  reply.headers.emplace_back("Content-Type", std::string(media_content_type(path->string())));
  reply.headers.emplace_back("Accept-Ranges", "bytes");
  if (reply.status == 206) {
    reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(span.first) + "-" +
                                                    std::to_string(span.last) + "/" +
                                                    std::to_string(size));
  }
  reply.headers.emplace_back("Content-Length", std::to_string(reply.length));
  reply.headers.emplace_back("Cache-Control", "no-store");
  reply.file = std::move(file);
  return reply;
}

}  // namespace montaro::shell::detail
