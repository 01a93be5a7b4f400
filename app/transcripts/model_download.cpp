/*
 * Downloads a model file over HTTP with libcurl into a ".part" file, and renames it to its
 * destination only after its size and SHA-256 match. The transfer runs inside one blocking call,
 * during which libcurl calls back for body chunks, header lines and regular ticks. These callbacks
 * share one `Transfer`, which carries the running digest, the byte count and the reason for an
 * early end. Afterwards the outcome is judged in order: callback failure, libcurl error, flush and
 * close, then the checksum. The result is an error text, or nothing on success.
 */
#include "app/transcripts/model_download.hpp"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/error.hpp"
#include "base/error_domain.hpp"
#include "base/hex.hpp"
#include "base/unique_fd.hpp"
#include "engine/blobs/detail/sha256.hpp"

namespace montaro::transcripts {
namespace {

constexpr auto k_progress_every = std::chrono::milliseconds(300);
constexpr long k_max_redirects = 10;

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

// Everything the callbacks of one transfer share.
struct Transfer {
  const ModelFetch* fetch = nullptr;
  const ModelHost* host = nullptr;
  const std::atomic<bool>* stop = nullptr;
  const ModelProgress* progress = nullptr;
  const base::Clock* clock = nullptr;
  int fd = -1;
  engine::blobs::detail::Sha256 digest;
  std::uint64_t received = 0;
  bool head_arrived = false;
  std::chrono::steady_clock::time_point last_record;
  std::chrono::steady_clock::time_point last_data;  // for the read time-out
  std::optional<std::string> failure;  // set by a callback that ended the transfer
  bool timed_out = false;
};

ModelDownload record(const Transfer& t, std::string_view status) {
  ModelDownload r;
  r.status = std::string(status);
  // A fetch that doesn't count bytes reports 0 done throughout.
  r.done = t.fetch->counts_bytes ? t.received : 0;
  return r;
}

// Loops because `write` may take only part of the data: if it takes 4 of 10 bytes, the next round
// writes the other 6. An interrupted call is simply repeated. On false, `errno` still holds the
// reason, which the caller puts in its message.
bool write_all(int fd, const char* data, std::size_t n) {
  while (n > 0) {
    ssize_t wrote = ::write(fd, data, n);
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += wrote;
    n -= static_cast<std::size_t>(wrote);
  }
  return true;
}

// Takes one piece of the body: checks the stop flag and the size limit, writes, and only then adds
// to the digest and the count, so both cover just the bytes that were written. Returning
// CURL_WRITEFUNC_ERROR makes libcurl end the transfer; `failure` is set first because libcurl's
// own code would not tell why.
std::size_t on_model_chunk(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  t->head_arrived = true;
  t->last_data = t->clock->steady_now();
  if (t->stop->load()) {
    t->failure = "Stopped.";
    return CURL_WRITEFUNC_ERROR;
  }
  // Checked before the write, so no byte past the expected size ever reaches the disk.
  if (t->received + n > t->fetch->source.size) {
    t->failure = "The download is bigger than it should be, so it was thrown away.";
    return CURL_WRITEFUNC_ERROR;
  }
  if (!write_all(t->fd, data, n)) {
    t->failure = "Writing the download failed: " + base::os_error_text(errno);
    return CURL_WRITEFUNC_ERROR;
  }
  t->digest.update(reinterpret_cast<const std::uint8_t*>(data), n);
  t->received += n;
  auto now = t->clock->steady_now();
  // An empty progress function is allowed and skipped. Otherwise reports are more than 300 ms
  // apart, however small the chunks are.
  if (*t->progress && now - t->last_record > k_progress_every) {
    t->last_record = now;
    (*t->progress)(record(*t, "downloading"));
  }
  return n;
}

// Header lines only push the read time-out back. `head_arrived` stays false until the first body
// chunk. The full count must be returned, as libcurl takes a different one for an error.
std::size_t on_model_header(char*, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::size_t n = size * count;
  t->last_data = t->clock->steady_now();
  return n;
}

// Ends a transfer that has had no byte for the read time-out: the head must come within it of
// the request, and each chunk within it of the one before.
int on_model_tick(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  if (t->clock->steady_now() - t->last_data > t->host->read_timeout) {
    t->timed_out = true;
    // Any value but 0 makes libcurl abort the transfer.
    return 1;
  }
  return 0;
}

std::string curl_description(CURLcode code, const char* buffer, const Transfer& t) {
  // Asked first, because libcurl itself would only report that a callback aborted the transfer.
  // Whole seconds are shown as such: 2000 gives "2 s", 1500 gives "1500 ms".
  if (t.timed_out) {
    auto ms = t.host->read_timeout.count();
    return "no data came for " +
           (ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms");
  }
  std::string text = buffer[0] != '\0' ? std::string(buffer) : curl_easy_strerror(code);
  return base::redact_addresses(text);
}

void ensure_curl_ready() {
  // A function-local static is initialised once even when several threads arrive together, so the
  // global set-up isn't repeated for later downloads.
  static const CURLcode started = curl_global_init(CURL_GLOBAL_DEFAULT);
  (void)started;  // a failure shows as the easy handle that cannot be made
}

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

void sync_folder(const std::filesystem::path& folder) {
  base::UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir) (void)::fsync(dir.get());  // the rename is done; a failed folder flush loses nothing
}

}  // namespace

std::filesystem::path partial_path(const std::filesystem::path& destination) {
  std::filesystem::path part = destination;
  // "model.bin" becomes "model.part" in the same folder, which lets the final rename stay within
  // one file system.
  part.replace_extension("part");
  return part;
}

std::optional<std::string> download_model_file(const ModelFetch& fetch, const ModelHost& host,
                                               const std::atomic<bool>& stop,
                                               const ModelProgress& progress,
                                               const base::Clock& clock) {
  std::filesystem::path folder = fetch.destination.parent_path();
  if (folder.empty()) return "no folder";
  std::error_code made;
  std::filesystem::create_directories(folder, made);
  if (made) {
    return "Montaro can't make " + folder.string() + ": " + base::os_error_text(made.value());
  }
  std::filesystem::path part = partial_path(fetch.destination);
  // O_TRUNC makes each attempt start from zero bytes, matching the fresh digest and count; nothing
  // is resumed. O_NOFOLLOW makes the open fail if the partial name is a symbolic link.
  base::UniqueFd file(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644));
  if (!file) return base::os_error_text(errno);

  ensure_curl_ready();
  std::unique_ptr<CURL, CurlDeleter> handle(curl_easy_init());
  if (!handle) return std::string("the HTTP client could not be made");
  CURL* h = handle.get();

  Transfer t;
  t.fetch = &fetch;
  t.host = &host;
  t.stop = &stop;
  t.progress = &progress;
  t.clock = &clock;
  t.fd = file.get();
  t.last_record = clock.steady_now();
  // The read time-out starts counting here, so waiting for the first header is covered too.
  t.last_data = t.last_record;

  char error_buffer[CURL_ERROR_SIZE] = {0};
  bool set = true;
  auto opt = [&](CURLoption option, auto value) {
    // Once one option has failed, the rest are skipped and `set` stays false, so a single check
    // after the list is enough.
    set = set && curl_easy_setopt(h, option, value) == CURLE_OK;
  };
  opt(CURLOPT_URL, fetch.source.url.c_str());
  opt(CURLOPT_PROTOCOLS_STR, host.allow_plain_http ? "http,https" : "https");
  // Redirects must go to https even when the host allows plain http for the first request.
  opt(CURLOPT_REDIR_PROTOCOLS_STR, "https");
  opt(CURLOPT_FOLLOWLOCATION, 1L);
  opt(CURLOPT_MAXREDIRS, k_max_redirects);
  opt(CURLOPT_NOSIGNAL, 1L);
  // Turns an HTTP status of 400 or above into an error, so an error page isn't saved as the model.
  opt(CURLOPT_FAILONERROR, 1L);
  opt(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(host.connect_timeout.count()));
  opt(CURLOPT_SSL_VERIFYPEER, 1L);
  opt(CURLOPT_SSL_VERIFYHOST, 2L);
  if (!host.ca_file.empty()) opt(CURLOPT_CAINFO, host.ca_file.c_str());
  opt(CURLOPT_ERRORBUFFER, error_buffer);
  opt(CURLOPT_WRITEFUNCTION, &on_model_chunk);
  opt(CURLOPT_WRITEDATA, static_cast<void*>(&t));
  opt(CURLOPT_HEADERFUNCTION, &on_model_header);
  opt(CURLOPT_HEADERDATA, static_cast<void*>(&t));
  opt(CURLOPT_XFERINFOFUNCTION, &on_model_tick);
  opt(CURLOPT_XFERINFODATA, static_cast<void*>(&t));
  // libcurl calls the tick function only when this is 0; without it the read time-out would never
  // fire.
  opt(CURLOPT_NOPROGRESS, 0L);
  if (!set) return std::string("the HTTP client could not be set up");

  CURLcode code = curl_easy_perform(h);

  std::optional<std::string> failed;
  // The callback's own text goes first, since `code` then says only that writing was aborted.
  if (t.failure) {
    failed = t.failure;
  } else if (code != CURLE_OK) {
    std::string description = curl_description(code, error_buffer, t);
    if (!t.head_arrived) {
      // The empty partial file stays; the next attempt empties it again.
      return "The download didn't start: " + description;
    }
    failed = "The download stopped: " + description;
  }
  // Flushed before the rename, so the final name isn't given to data the system has yet to write
  // out.
  if (!failed && ::fsync(file.get()) != 0) failed = "Writing the download failed: " + base::os_error_text(errno);
  base::Status closed = file.close();
  if (!failed && !closed.ok()) failed = "Writing the download failed: " + closed.error().full_text();
  if (failed) {
    remove_quietly(part);
    return failed;
  }

  if (progress) progress(record(t, "checking"));
  std::string got = base::hex_lower(t.digest.finish());
  // Both the length and the digest must match; a transfer that ended early without a libcurl error
  // is caught here.
  if (t.received != fetch.source.size || got != fetch.source.sha256) {
    remove_quietly(part);
    return std::string("The download didn't match its SHA-256, so it was thrown away. Try again.");
  }
  std::error_code renamed;
  // Replaces an existing destination in one step, so a reader finds either the old file or the
  // complete new one.
  std::filesystem::rename(part, fetch.destination, renamed);
  if (renamed) return base::os_error_text(renamed.value());
  sync_folder(folder);
  return std::nullopt;
}

}  // namespace montaro::transcripts
