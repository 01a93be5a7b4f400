/*
 * Computes SHA-256 of files, alone or together with BLAKE3 in one pass over the data.
 * digest_bounded chooses the way by expected size: from 8 MiB a reading thread and a SHA-256
 * thread share a ring of buffers, below that a single loop feeds both hashes. The expected size
 * only makes this choice; the end of the file or the limit decides how much is hashed. The
 * functions that take a path open it first and name it in an open error.
 */
#include "engine/blobs/sha256_file.hpp"

#include <blake3.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fmt/format.h>
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/error_domain.hpp"
#include "base/thread_name.hpp"
#include "base/try.hpp"
#include "engine/blobs/detail/digest.hpp"
#include "engine/blobs/detail/fd.hpp"
#include "engine/blobs/detail/sha256.hpp"

namespace montaro::engine::blobs {

namespace {

constexpr std::size_t read_block = 1 << 20;
// Below this a second thread costs more than it saves.
constexpr std::uint64_t pipeline_threshold = 8ull << 20;
// Together 16 slots of 512 KiB, so each pipeline holds 8 MiB while it runs.
constexpr std::size_t ring_slots = 16;
constexpr std::size_t ring_block = 512 << 10;  // stays in a core's cache between the two hashes
constexpr std::uint64_t no_limit = std::numeric_limits<std::uint64_t>::max();

// The ECANCELED code lets a caller tell a requested stop from a read failure.
base::Error stopped_error() { return base::Error("stopped", base::errno_code(ECANCELED)); }

base::Error open_error(const std::filesystem::path& path, std::string reason) {
  return base::Error(fmt::format("open {}", path.string())).caused_by(std::move(reason));
}

// The reading thread hashes BLAKE3 and hands each block to a SHA-256 thread; a block is reused
// only once SHA-256 is done with it.
class DigestPipeline {
 public:
  DigestPipeline() : slots_(ring_slots), lengths_(ring_slots, 0) {
    for (auto& s : slots_) s = std::make_unique<std::uint8_t[]>(ring_block);
  }

  // Serves one run per object, because the counters and flags are not reset. The calling thread
  // reads and computes BLAKE3; the result is complete only after the other thread has been joined.
  base::Result<FileDigests> run(const detail::Fd& fd, std::uint64_t limit,
                                const std::stop_token& stop) {
    blake3_hasher b3;
    blake3_hasher_init(&b3);
    detail::Sha256 sha;
    std::thread sha_thread([&] {
      base::set_thread_name("sha256");
      sha_loop(sha);
    });
    FileDigests out;
    std::optional<base::Error> failure;
    for (std::uint64_t n = 0;; ++n) {
      std::size_t slot = n % ring_slots;
      {
        std::unique_lock lock(mutex_);
        // Waits while the ring is full. Block 16 reuses slot 0, so it has to wait until consumed_
        // is at least 1.
        cv_.wait(lock, [&] { return n - consumed_ < ring_slots; });
      }
      if (stop.stop_requested()) {
        failure = stopped_error();
        break;
      }
      // out.size never exceeds limit, so the subtraction can't wrap. Near the limit the block gets
      // shorter, down to zero.
      const auto block =
          static_cast<std::size_t>(std::min<std::uint64_t>(ring_block, limit - out.size));
      std::size_t filled = 0;
      // A single read may return less than asked. The block is filled up regardless, because a
      // short block is the sign for the end.
      while (filled < block) {
        auto got = detail::read_some(fd, slots_[slot].get() + filled, block - filled);
        if (!got) {
          failure = std::move(got).error();
          break;
        }
        if (*got == 0) break;
        filled += *got;
      }
      if (failure) break;
      blake3_hasher_update(&b3, slots_[slot].get(), filled);
      out.size += filled;
      {
        // The length and counter are published only after the slot is filled; the mutex makes its
        // bytes visible to the SHA-256 thread.
        std::lock_guard lock(mutex_);
        lengths_[slot] = filled;
        produced_ = n + 1;
        // End of file and the limit both show as a short block. A size that is a multiple of 512
        // KiB ends with an empty one: 8 MiB is 16 full blocks and a seventeenth of length 0.
        if (filled < ring_block) done_ = true;
      }
      cv_.notify_all();
      if (filled < ring_block) break;
    }
    if (failure) {
      // The flags change under the mutex so that the other thread can't miss them between testing
      // its condition and going to sleep.
      std::lock_guard lock(mutex_);
      done_ = true;
      aborted_ = true;
    }
    cv_.notify_all();
    // Needed on the failure path too: destroying a joinable thread ends the program, and the
    // thread still uses sha. After the join this thread may finish the hash.
    sha_thread.join();
    if (failure) return base::fail(std::move(*failure));
    blake3_hasher_finalize(&b3, out.blake3.bytes.data(), out.blake3.bytes.size());
    out.sha256 = sha.finish();
    return out;
  }

 private:
  void sha_loop(detail::Sha256& sha) {
    for (std::uint64_t n = 0;; ++n) {
      std::size_t len = 0;
      {
        std::unique_lock lock(mutex_);
        cv_.wait(lock, [&] { return produced_ > n || aborted_ || (done_ && produced_ <= n); });
        // done_ alone doesn't end the loop: blocks already produced are still hashed. An abort
        // leaves at once, since the digest is discarded.
        if (aborted_ || produced_ <= n) return;
        len = lengths_[n % ring_slots];
      }
      // Hashed without the lock so that reading goes on meanwhile. The slot can't be refilled
      // until consumed_ passes n.
      sha.update(slots_[n % ring_slots].get(), len);
      {
        std::lock_guard lock(mutex_);
        consumed_ = n + 1;
      }
      cv_.notify_all();
    }
  }

  std::vector<std::unique_ptr<std::uint8_t[]>> slots_;
  std::vector<std::size_t> lengths_;
  std::mutex mutex_;
  std::condition_variable cv_;
  // Both count blocks, not slots, and are guarded by mutex_. consumed_ never passes produced_, and
  // produced_ is at most 16 ahead.
  std::uint64_t produced_ = 0;
  std::uint64_t consumed_ = 0;
  bool done_ = false;
  bool aborted_ = false;
};

base::Result<FileDigests> digest_inline(const detail::Fd& fd, std::uint64_t limit,
                                        const std::stop_token& stop) {
  // One buffer per thread: publishing thousands of small files allocates nothing per file.
  thread_local std::unique_ptr<std::uint8_t[]> buffer =
      std::make_unique<std::uint8_t[]>(read_block);
  blake3_hasher b3;
  blake3_hasher_init(&b3);
  detail::Sha256 sha;
  FileDigests out;
  // With a limit of 0 nothing is read and the digests are those of empty data.
  while (out.size < limit) {
    if (stop.stop_requested()) return base::fail(stopped_error());
    const auto want =
        static_cast<std::size_t>(std::min<std::uint64_t>(read_block, limit - out.size));
    MONTARO_TRY(auto got, detail::read_some(fd, buffer.get(), want));
    if (got == 0) break;
    blake3_hasher_update(&b3, buffer.get(), got);
    sha.update(buffer.get(), got);
    out.size += got;
    // A regular file reads short only at its end; this saves the closing empty read.
    if (got < want) break;
  }
  blake3_hasher_finalize(&b3, out.blake3.bytes.data(), out.blake3.bytes.size());
  out.sha256 = sha.finish();
  return out;
}

}  // namespace

std::string FileDigests::sha256_hex() const { return hex_lower(sha256); }

base::Result<std::string> sha256_file_hex(const std::filesystem::path& path) {
  auto fd = detail::open_read(path);
  if (!fd) return base::fail(open_error(path, fd.error().message()));
  return sha256_open_file_hex(*fd);
}

base::Result<std::string> sha256_open_file_hex(const base::UniqueFd& file) {
  detail::Sha256 sha;
  // Not cleared: read() fills what is hashed, and clearing 1 MiB costs more than hashing a small
  // file.
  const auto buffer = std::make_unique_for_overwrite<std::uint8_t[]>(read_block);
  for (;;) {
    MONTARO_TRY(auto got, detail::read_some(file, buffer.get(), read_block));
    // Only an empty read ends this loop; a short one is hashed and reading goes on.
    if (got == 0) break;
    sha.update(buffer.get(), got);
  }
  return hex_lower(sha.finish());
}

std::string sha256_hex(std::string_view bytes) {
  return hex_lower(detail::sha256_of(
      {reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}));
}

base::Result<FileDigests> digest_file(const std::filesystem::path& path) {
  auto fd = detail::open_read(path);
  if (!fd) return base::fail(open_error(path, fd.error().message()));
  struct stat st {};
  // If fstat fails, size 0 merely selects the single-thread way. The file is still hashed to its
  // end, as no limit is set.
  std::uint64_t size = ::fstat(fd->get(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  return detail::digest_open_file(*fd, size);
}

namespace detail {

namespace {

base::Result<FileDigests> digest_bounded(const Fd& fd, std::uint64_t expected_size,
                                         std::uint64_t limit, const std::stop_token& stop) {
  if (expected_size >= pipeline_threshold) {
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    DigestPipeline pipeline;
    return pipeline.run(fd, limit, stop);
  }
  return digest_inline(fd, limit, stop);
}

}  // namespace

base::Result<FileDigests> digest_open_file(const Fd& fd, std::uint64_t expected_size) {
  // An empty stop token never reports a stop, so this call runs to the end or to a read error.
  return digest_bounded(fd, expected_size, no_limit, {});
}

base::Result<FileDigests> digest_open_file_upto(const Fd& fd, std::uint64_t limit,
                                                const std::stop_token& stop) {
  // The limit also stands in for the expected size. A shorter file still gives correct digests,
  // and the size in the result tells how much was read.
  return digest_bounded(fd, limit, limit, stop);
}

}  // namespace detail

}  // namespace montaro::engine::blobs
