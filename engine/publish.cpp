/*
 * Publishes a folder as a collection in the blob store and points the share's tag at it. Under a
 * lock for the key, a Publisher lists the folder and sorts files into reused, pending and to be
 * hashed; the last are hashed in parallel, batch by batch, and added to the store by reference. A
 * file that is too fresh, unreadable or changing becomes pending instead of failing the run, while
 * a stop request ends it with an error. Temporary tags gather until the share's tag names the
 * finished root, after which the registry learns what peers may fetch. forget_share removes the
 * tags and the registration under the same lock.
 */
#include "engine/publish.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <map>
#include <thread>

#include "base/clock.hpp"
#include "base/error_domain.hpp"
#include "base/thread_name.hpp"
#include "base/try.hpp"
#include "engine/blobs/collection.hpp"
#include "engine/blobs/detail/digest.hpp"
#include "engine/blobs/detail/fd.hpp"
#include "engine/blobs/fs_ops.hpp"

namespace montaro::engine {

namespace fs = std::filesystem;

namespace {

// Files waiting to be hashed together; a batch is bounded so memory and overshoot stay small.
constexpr std::size_t batch_files = 4096;
// This is 256 MiB, tested after a file has joined the batch, so a batch can exceed it by up to the
// size of its last file.
constexpr std::uint64_t batch_bytes = 256ull << 20;

// One modification time in two units: nanoseconds to notice a change around hashing, milliseconds
// to compare with an earlier snapshot, which stores no finer value.
struct FileMeta {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::uint64_t modified_ms = 0;
};

// Empty when stat fails, for instance because the file has gone since the listing; run then
// reports the file as pending.
std::optional<FileMeta> read_meta(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileMeta{static_cast<std::uint64_t>(st.st_size),
                  static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                  blobs::unix_ms(st.st_mtim.tv_sec, st.st_mtim.tv_nsec)};
}

// hardware_concurrency may return 0 when it can't tell, hence the floor of one. Eight cores and
// three jobs give three threads; no jobs give 0.
unsigned worker_count(std::size_t jobs) {
  return static_cast<unsigned>(
      std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), jobs));
}

// Runs job(i) for every i below n on a few threads.
template <class Job>
void parallel_for(std::size_t n, const Job& job) {
  unsigned threads = worker_count(n);
  // Zero or one thread means the work runs on the caller's own thread.
  if (threads <= 1) {
    for (std::size_t i = 0; i < n; ++i) job(i);
    return;
  }
  // Each fetch_add hands out one index to one thread, and a thread ends when it draws n or more. A
  // slow file therefore holds up just its own worker.
  std::atomic<std::size_t> next{0};
  // Destroying the jthreads joins them, so the function returns after the last job. They are
  // declared after the counter so that they are joined before it goes away. The lambdas rely on
  // this, as they hold it and the job by reference.
  std::vector<std::jthread> workers;
  for (unsigned t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      base::set_thread_name("publish-" + std::to_string(t));
      for (std::size_t i; (i = next.fetch_add(1)) < n;) job(i);
    });
}

// The entry points into the vector built in run, which must not grow or move while a batch refers
// to it.
struct Candidate {
  const blobs::WalkEntry* entry;
  FileMeta meta;
};

// The outcome starts as pending, so each plain return in hash_one leaves the file for a later
// publish. Failed and stopped end the whole run, and failed must come with an error, because flush
// dereferences it.
struct Hashed {
  enum class Outcome { ok, pending, failed, stopped } outcome = Outcome::pending;
  blobs::FileDigests digests;
  std::optional<base::Error> error;  // a SHA-256 failure after a successful import
};

// Carries ECANCELED, so a caller can tell a stop from a fault by the code.
base::Error stopped_error() {
  return base::Error("publishing stopped", base::errno_code(ECANCELED));
}

// Must give the same number as read_meta and the listing, since the values are compared for
// equality: 1 s and 5 ns become 1000000005.
std::int64_t mtime_ns_of(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
}

// Runs on a worker thread and writes to its own result alone. The file is compared with the listed
// size and time before and after reading, and digests are kept only if both comparisons hold.
void hash_one(const Candidate& c, Hashed& out, const std::stop_token& stop) {
  if (stop.stop_requested()) {
    out.outcome = Hashed::Outcome::stopped;
    return;
  }
  // Linux has no sharing modes to refuse readers while a writer holds the file; files still
  // being written are kept out by the settle time and the size and time check after reading.
  // (A read lease would tell, but breaking it signals this process.)
  // What the listing saw as a file may be a pipe or a link by now: opened without following a
  // link and without waiting for a writer, and read only once it proves a regular file.
  blobs::detail::Fd fd(
      ::open(c.entry->full.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
  if (!fd.valid()) return;  // an import that fails leaves the file pending
  struct stat opened {};
  if (::fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) return;
  if (static_cast<std::uint64_t>(opened.st_size) != c.meta.size ||
      mtime_ns_of(opened) != c.meta.mtime_ns)
    return;  // changed since it was listed
  // O_NONBLOCK was wanted for the open alone; it is cleared so that the reads behave as on an
  // ordinary descriptor.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags == -1 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return;
  auto digests = blobs::detail::digest_open_file_upto(fd, c.meta.size, stop);
  if (!digests) {
    // A stop while reading ends the run; any other read error leaves the file pending.
    if (digests.error().code() == std::errc::operation_canceled)
      out.outcome = Hashed::Outcome::stopped;
    return;
  }
  struct stat after {};
  if (::fstat(fd.get(), &after) != 0) {
    out.outcome = Hashed::Outcome::failed;
    out.error = base::Error(fmt::format("can't read {}", c.entry->full.string()))
                    .caused_by(std::strerror(errno));
    return;
  }
  // A write during the reading could mix old and new bytes in one digest. A changed size or time,
  // or a byte count other than listed, therefore discards the result.
  if (static_cast<std::uint64_t>(after.st_size) != c.meta.size ||
      mtime_ns_of(after) != c.meta.mtime_ns || digests->size != c.meta.size)
    return;
  out.digests = *digests;
  out.outcome = Hashed::Outcome::ok;
}

void hash_all(const std::vector<Candidate>& batch, std::vector<Hashed>& results,
              const std::stop_token& stop) {
  // Sized before the threads start, so each job writes its own element, nothing reallocates, and
  // results[i] belongs to batch[i].
  results.assign(batch.size(), Hashed{});
  parallel_for(batch.size(), [&](std::size_t i) { hash_one(batch[i], results[i], stop); });
}

// Good for a single run: the snapshot and the batch build up in the object, and finish moves the
// snapshot out.
class Publisher {
 public:
  Publisher(TransferEngine& engine, std::string_view key,
            std::optional<std::chrono::nanoseconds> budget, std::stop_token stop)
      : engine_(engine),
        key_(key),
        budget_(budget),
        stop_(std::move(stop)),
        start_(std::chrono::steady_clock::now()) {}

  base::Result<blobs::Snapshot> run(std::chrono::nanoseconds settle, const fs::path& folder_in,
                                    const std::optional<std::set<std::string>>& added,
                                    const std::optional<blobs::Snapshot>& previous) {
    if (folder_in.empty()) return base::fail("cannot make an empty path absolute");
    std::error_code ec;
    fs::path folder = fs::absolute(folder_in, ec);
    if (ec) return base::fail(ec.message());
    if (!fs::is_directory(folder, ec))
      return base::fail(
          fmt::format("{} is not a folder (was it moved or disconnected?)", folder.string()));

    // The keys are views into the paths of the previous snapshot, which outlives this map.
    std::map<std::string_view, const blobs::FileEntry*> before;
    if (previous)
      for (const auto& f : previous->files) before[f.path] = &f;

    MONTARO_TRY(auto listed, blobs::walk_folder(folder));
    if (stop_.stop_requested()) return base::fail(stopped_error());
    std::vector<blobs::WalkEntry> entries;
    for (auto& e : listed) {
      // Pipes, sockets and devices hold nothing to fetch: left out quietly, not even pending.
      if (!e.regular) continue;
      if (!blobs::is_publishable(e.relative)) continue;
      // A file outside the given set is left out altogether, even if the previous snapshot had it,
      // and is not reported as pending.
      if (added && !added->contains(e.relative)) continue;
      entries.push_back(std::move(e));
    }

    // Taken once, so all files are measured against the same moment.
    const std::int64_t now = base::now_ms();
    const std::int64_t settle_ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(settle).count();

    // The listing read each file's metadata already.
    std::vector<std::optional<FileMeta>> metas(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const auto& e = entries[i];
      metas[i] =
          e.has_metadata
              ? std::optional<FileMeta>(FileMeta{e.size, e.mtime_s * 1000000000 + e.mtime_nsec,
                                                 blobs::unix_ms(e.mtime_s, e.mtime_nsec)})
              : read_meta(e.full);
    }

    // The store's answer for every file that may be taken over, asked in one go.
    std::vector<const blobs::FileEntry*> reusable(entries.size(), nullptr);
    // Queries exist just for files that may be reused, so query_of maps an entry to its query. If
    // entries 0 and 3 of four qualify, it holds 0, SIZE_MAX, SIZE_MAX, 1.
    std::vector<blobs::BlobStore::FileQuery> queries;
    std::vector<std::size_t> query_of(entries.size(), SIZE_MAX);
    for (std::size_t i = 0; i < entries.size(); ++i) {
      auto it = before.find(entries[i].relative);
      if (!metas[i] || it == before.end() || it->second->size != metas[i]->size ||
          it->second->modified_ms != metas[i]->modified_ms)
        continue;
      // A malformed hash in the previous snapshot ends the run rather than counting as a changed
      // file.
      MONTARO_TRY(auto hash, blobs::parse_hash(it->second->blake3));
      reusable[i] = it->second;
      query_of[i] = queries.size();
      // The query carries the time in nanoseconds, finer than the millisecond comparison above.
      queries.push_back({hash, entries[i].full.native(), metas[i]->size, metas[i]->mtime_ns});
    }
    MONTARO_TRY(auto statuses, engine_.store().statuses_of_files(queries));

    snap_.files.reserve(entries.size());
    for (std::size_t index = 0; index < entries.size(); ++index) {
      if (stop_.stop_requested()) return base::fail(stopped_error());
      const auto& entry = entries[index];
      const auto& meta = metas[index];
      if (!meta) {
        snap_.pending.push_back(entry.relative);
        continue;
      }
      // The distance from now counts in both directions. With a settle time of 2000 ms, a file
      // changed 500 ms ago waits, and so does one stamped 500 ms ahead, but one stamped 5000 ms
      // ahead goes on. A settle time below 1 ms rounds to 0 and turns the check off.
      auto age = static_cast<std::int64_t>(meta->modified_ms) - now;
      if (settle_ms > 0 && (age < 0 ? -age : age) < settle_ms) {
        snap_.pending.push_back(entry.relative);
        continue;
      }
      // Matching metadata is not enough: the store must still hold the content as complete, or the
      // file is hashed again.
      if (reusable[index] != nullptr &&
          (statuses)[query_of[index]].state == blobs::BlobState::complete) {
        snap_.files.push_back(*reusable[index]);
        ++snap_.stats.reused_files;
        continue;
      }
      // The loop goes on after the budget is spent, so later files that need no hashing still get
      // in.
      if (budget_spent()) {
        ++snap_.stats.postponed;
        snap_.pending.push_back(entry.relative);
        continue;
      }
      batch_.push_back({&entry, *meta});
      batch_size_ += meta->size;
      // With a budget the first file goes alone, so the budget can stop the run after it.
      bool first_under_budget = budget_ && snap_.stats.hashed_files == 0;
      // A single file of 300 MiB reaches the byte limit by itself and is flushed at once.
      if (first_under_budget || batch_.size() >= batch_files || batch_size_ >= batch_bytes) {
        MONTARO_TRY_VOID(flush());
      }
    }
    // Hashes the last, partly filled batch.
    MONTARO_TRY_VOID(flush());
    if (stop_.stop_requested()) return base::fail(stopped_error());

    // Reused files were added at once and hashed ones at each flush, so the order so far depends
    // on the batching. Sorting by path makes the same files give the same catalog, manifest and
    // member order.
    std::sort(snap_.files.begin(), snap_.files.end(),
              [](const blobs::FileEntry& a, const blobs::FileEntry& b) { return a.path < b.path; });
    std::sort(snap_.pending.begin(), snap_.pending.end());
    return finish(previous);
  }

 private:
  // Needs at least one file hashed or waiting, so even a budget of zero makes progress. The time
  // is looked at between files; a batch under way is not cut short.
  bool budget_spent() const {
    return budget_ && snap_.stats.hashed_files + batch_.size() > 0 &&
           std::chrono::steady_clock::now() - start_ >= *budget_;
  }

  // Hashes the waiting files and takes the results over in batch order on the calling thread, so
  // the snapshot needs no lock. The first stopped or failed result ends the run before any file of
  // this batch is added to the store.
  base::Status flush() {
    if (batch_.empty()) return {};
    std::vector<Hashed> results;
    hash_all(batch_, results, stop_);
    std::vector<blobs::FileReference> refs;
    for (std::size_t i = 0; i < batch_.size(); ++i) {
      const auto& c = batch_[i];
      auto& r = results[i];
      if (r.outcome == Hashed::Outcome::stopped) return base::fail(stopped_error());
      if (r.outcome == Hashed::Outcome::failed) return base::fail(std::move(*r.error));
      if (r.outcome == Hashed::Outcome::pending) {
        snap_.pending.push_back(c.entry->relative);
        continue;
      }
      ++snap_.stats.hashed_files;
      snap_.stats.hashed_bytes += c.meta.size;
      snap_.files.push_back({c.entry->relative, c.meta.size, c.meta.modified_ms,
                             r.digests.blake3.to_hex(), r.digests.sha256_hex()});
      refs.push_back({c.entry->full, r.digests.blake3, c.meta.size, c.meta.mtime_ns});
    }
    batch_.clear();
    batch_size_ = 0;
    MONTARO_TRY(auto tags, engine_.store().add_references(refs));
    // Held until the share's tag covers these files; until then no lasting tag refers to them.
    for (auto& t : tags) protections_.push_back(std::move(t));
    return {};
  }

  base::Result<blobs::Snapshot> finish(const std::optional<blobs::Snapshot>& previous) {
    auto& store = engine_.store();
    MONTARO_TRY(auto catalog_tag, store.add_bytes(catalog_json_of(snap_.files)));
    MONTARO_TRY(auto manifest_tag, store.add_bytes(manifest_text_of(snap_.files)));

    std::vector<blobs::MemberRef> members;
    members.reserve(snap_.files.size() + 2);
    // The catalog and the manifest come first, then the files by path. The order is part of the
    // collection, so changing it changes the root.
    members.push_back({blobs::catalog_name, catalog_tag.hash()});
    members.push_back({blobs::manifest_name, manifest_tag.hash()});
    for (const auto& f : snap_.files) {
      MONTARO_TRY(auto hash, blobs::parse_hash(f.blake3));
      members.push_back({f.path, hash});
    }
    MONTARO_TRY(auto root, store.store_collection(members));
    snap_.root = root.hash().to_hex();

    std::optional<blobs::Hash> previous_root;
    if (previous) {
      auto parsed = blobs::parse_hash(previous->root);
      // The outgoing root gets its own tag before the share's tag moves on, so it stays tagged
      // throughout. With an unchanged root the tag is left alone, as it would otherwise name the
      // current root.
      if (previous->root != snap_.root) {
        if (!parsed) return base::fail(std::move(parsed).error());
        MONTARO_TRY_VOID(
            store.set_tag(blobs::previous_share_tag(key_), {*parsed, blobs::BlobFormat::hash_seq}));
      }
      if (!parsed) return base::fail(std::move(parsed).error());
      previous_root = *parsed;
    }
    MONTARO_TRY_VOID(store.set_tag(blobs::share_tag(key_), root.content()));
    // The share's tag now reaches the root and its members, so the temporary tags can go.
    protections_.clear();

    if (auto* registry = engine_.registry()) {
      std::set<blobs::Hash> roots;
      std::set<blobs::Hash> children;
      // The previous root stays open next to the new one, so a peer still fetching the older
      // collection is not cut off. If both are equal, the sets keep one.
      std::vector<blobs::Hash> candidates{root.hash()};
      if (previous_root) candidates.push_back(*previous_root);
      for (const auto& r : candidates) {
        auto sequence = store.read(r);
        // A sequence that can't be read or split leaves that root out of the registration; the
        // publish itself still succeeds.
        if (!sequence) continue;
        auto hashes = blobs::split_hash_sequence(*sequence);
        if (!hashes) continue;
        roots.insert(r);
        children.insert(hashes->begin(), hashes->end());
      }
      // Replaces the earlier hashes of this key but keeps its allowed nodes.
      registry->register_share(key_, std::move(roots), std::move(children));
    }
    snap_.stats.millis =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - start_)
                                       .count());
    snap_.ticket = blobs::ticket_text({engine_.address(), root.content()});
    // A member is not moved on return by itself; without std::move the whole snapshot would be
    // copied.
    return std::move(snap_);
  }

  TransferEngine& engine_;
  std::string key_;
  std::optional<std::chrono::nanoseconds> budget_;
  std::stop_token stop_;
  std::chrono::steady_clock::time_point start_;
  blobs::Snapshot snap_;
  std::vector<Candidate> batch_;
  std::uint64_t batch_size_ = 0;
  std::vector<blobs::TempTag> protections_;
};

}  // namespace

base::Result<blobs::Snapshot> publish_collection(
    std::chrono::nanoseconds settle, std::optional<std::chrono::nanoseconds> hashing_budget,
    TransferEngine& engine, std::string_view key, const fs::path& folder,
    const std::optional<std::set<std::string>>& added,
    const std::optional<blobs::Snapshot>& previous, std::stop_token stop) {
  // Taken before the Publisher starts its clock, so waiting for another publish of this key uses
  // up no budget. Declared first, it is also released last, after the Publisher and its temporary
  // tags are gone.
  auto lock = engine.lock_publishing(key);
  Publisher publisher(engine, key, hashing_budget, std::move(stop));
  return publisher.run(settle, folder, added, previous);
}

// An error from either tag returns at once, with the registry untouched, so the share stays
// registered until both tags are deleted. Unregistering also drops the set of allowed nodes.
base::Status forget_share(TransferEngine& engine, std::string_view key) {
  auto lock = engine.lock_publishing(key);
  if (auto st = engine.store().delete_tag(blobs::share_tag(key)); !st) return st;
  if (auto st = engine.store().delete_tag(blobs::previous_share_tag(key)); !st) return st;
  if (auto* registry = engine.registry()) registry->unregister_share(key);
  return {};
}

}  // namespace montaro::engine
