#include "engine/publish.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <map>
#include <thread>

#include "app/core/helpers.hpp"
#include "engine/collection.hpp"
#include "engine/detail/fd.hpp"
#include "engine/fs_ops.hpp"

namespace montaro::engine {

namespace fs = std::filesystem;

namespace {

// Files waiting to be hashed together; a batch is bounded so memory and overshoot stay small.
constexpr std::size_t batch_files = 256;
constexpr std::uint64_t batch_bytes = 256ull << 20;

struct FileMeta {
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;
  std::uint64_t modified_ms = 0;
};

std::optional<FileMeta> read_meta(const fs::path& path) {
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileMeta{static_cast<std::uint64_t>(st.st_size),
                  static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                  unix_ms(st.st_mtim.tv_sec, st.st_mtim.tv_nsec)};
}

// Another program still has the file open for writing: a read lease is then refused.
bool open_for_writing_elsewhere(const fs::path& path) {
  detail::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.valid()) return false;
  if (::fcntl(fd.get(), F_SETLEASE, F_RDLCK) != 0) return errno == EAGAIN;
  ::fcntl(fd.get(), F_SETLEASE, F_UNLCK);
  return false;
}

struct Candidate {
  const WalkEntry* entry;
  FileMeta meta;
};

struct Hashed {
  enum class Outcome { ok, pending, failed } outcome = Outcome::pending;
  FileDigests digests;
  std::optional<core::Error> error;  // a SHA-256 failure after a successful import
};

void hash_one(const Candidate& c, Hashed& out) {
  if (open_for_writing_elsewhere(c.entry->full)) return;
  auto digests = digest_file(c.entry->full);
  if (!digests) return;  // an import that fails leaves the file pending
  auto after = read_meta(c.entry->full);
  if (!after) {
    out.outcome = Hashed::Outcome::failed;
    out.error = core::Error(fmt::format("can't read {}", c.entry->full.string())).caused_by(std::strerror(errno));
    return;
  }
  if (after->size != c.meta.size || after->mtime_ns != c.meta.mtime_ns || digests->size != c.meta.size) return;
  out.digests = *digests;
  out.outcome = Hashed::Outcome::ok;
}

void hash_all(const std::vector<Candidate>& batch, std::vector<Hashed>& results) {
  results.assign(batch.size(), Hashed{});
  unsigned threads = std::min<std::size_t>(std::max(1u, std::thread::hardware_concurrency()), batch.size());
  if (threads <= 1) {
    for (std::size_t i = 0; i < batch.size(); ++i) hash_one(batch[i], results[i]);
    return;
  }
  std::atomic<std::size_t> next{0};
  std::vector<std::jthread> workers;
  for (unsigned t = 0; t < threads; ++t)
    workers.emplace_back([&] {
      for (std::size_t i; (i = next.fetch_add(1)) < batch.size();) hash_one(batch[i], results[i]);
    });
}

class Publisher {
 public:
  Publisher(TransferEngine& engine, std::string_view key, std::optional<std::chrono::nanoseconds> budget)
      : engine_(engine), key_(key), budget_(budget), start_(std::chrono::steady_clock::now()) {}

  core::Result<Snapshot> run(std::chrono::nanoseconds settle, const fs::path& folder_in,
                             const std::optional<std::set<std::string>>& added,
                             const std::optional<Snapshot>& previous) {
    if (folder_in.empty()) return core::fail("cannot make an empty path absolute");
    std::error_code ec;
    fs::path folder = fs::absolute(folder_in, ec);
    if (ec) return core::fail(ec.message());
    if (!fs::is_directory(folder, ec))
      return core::fail(fmt::format("{} is not a folder (was it moved or disconnected?)", folder.string()));

    std::map<std::string_view, const FileEntry*> before;
    if (previous)
      for (const auto& f : previous->files) before[f.path] = &f;

    auto listed = walk_folder(folder);
    if (!listed) return core::fail(std::move(listed).error());
    std::vector<WalkEntry> entries;
    for (auto& e : *listed) {
      if (!is_publishable(e.relative)) continue;
      if (added && !added->contains(e.relative)) continue;
      entries.push_back(std::move(e));
    }

    const std::int64_t now = core::now_ms();
    const std::int64_t settle_ms = std::chrono::duration_cast<std::chrono::milliseconds>(settle).count();

    for (const auto& entry : entries) {
      auto meta = read_meta(entry.full);
      if (!meta) {
        snap_.pending.push_back(entry.relative);
        continue;
      }
      auto age = static_cast<std::int64_t>(meta->modified_ms) - now;
      if (settle_ms > 0 && (age < 0 ? -age : age) < settle_ms) {
        snap_.pending.push_back(entry.relative);
        continue;
      }
      if (auto it = before.find(entry.relative); it != before.end() && it->second->size == meta->size &&
                                                 it->second->modified_ms == meta->modified_ms) {
        auto hash = parse_hash(it->second->blake3);
        if (!hash) return core::fail(std::move(hash).error());
        bool held = *hash == empty_hash();
        if (!held) {
          auto status = engine_.store().status(*hash);
          if (!status) return core::fail(std::move(status).error());
          held = status->state == BlobState::complete;
        }
        if (held) {
          snap_.files.push_back(*it->second);
          ++snap_.stats.reused_files;
          continue;
        }
      }
      if (budget_spent()) {
        ++snap_.stats.postponed;
        snap_.pending.push_back(entry.relative);
        continue;
      }
      batch_.push_back({&entry, *meta});
      batch_size_ += meta->size;
      // With a budget the first file goes alone, so the budget can stop the run after it.
      bool first_under_budget = budget_ && snap_.stats.hashed_files == 0;
      if (first_under_budget || batch_.size() >= batch_files || batch_size_ >= batch_bytes) {
        if (auto st = flush(); !st) return core::fail(std::move(st).error());
      }
    }
    if (auto st = flush(); !st) return core::fail(std::move(st).error());

    std::sort(snap_.files.begin(), snap_.files.end(),
              [](const FileEntry& a, const FileEntry& b) { return a.path < b.path; });
    std::sort(snap_.pending.begin(), snap_.pending.end());
    return finish(previous);
  }

 private:
  bool budget_spent() const {
    return budget_ && snap_.stats.hashed_files + batch_.size() > 0 &&
           std::chrono::steady_clock::now() - start_ >= *budget_;
  }

  core::Status flush() {
    if (batch_.empty()) return {};
    std::vector<Hashed> results;
    hash_all(batch_, results);
    std::vector<FileReference> refs;
    for (std::size_t i = 0; i < batch_.size(); ++i) {
      const auto& c = batch_[i];
      auto& r = results[i];
      if (r.outcome == Hashed::Outcome::failed) return core::fail(std::move(*r.error));
      if (r.outcome == Hashed::Outcome::pending) {
        snap_.pending.push_back(c.entry->relative);
        continue;
      }
      ++snap_.stats.hashed_files;
      snap_.stats.hashed_bytes += c.meta.size;
      snap_.files.push_back({c.entry->relative, c.meta.size, c.meta.modified_ms, r.digests.blake3.to_hex(),
                             r.digests.sha256_hex()});
      refs.push_back({c.entry->full, r.digests.blake3, c.meta.size, c.meta.mtime_ns});
    }
    batch_.clear();
    batch_size_ = 0;
    auto tags = engine_.store().add_references(refs);
    if (!tags) return core::fail(std::move(tags).error());
    for (auto& t : *tags) protections_.push_back(std::move(t));
    return {};
  }

  core::Result<Snapshot> finish(const std::optional<Snapshot>& previous) {
    auto& store = engine_.store();
    std::vector<CatalogEntry> catalog;
    std::vector<ManifestLine> lines;
    catalog.reserve(snap_.files.size());
    lines.reserve(snap_.files.size());
    for (const auto& f : snap_.files) {
      catalog.push_back({f.path, f.size, f.blake3, f.modified_ms});
      lines.push_back({f.sha256, f.path});
    }
    auto catalog_bytes = catalog_json(catalog);
    if (!catalog_bytes) return core::fail(std::move(catalog_bytes).error());
    auto catalog_tag = store.add_bytes(*catalog_bytes);
    if (!catalog_tag) return core::fail(std::move(catalog_tag).error());
    auto manifest_tag = store.add_bytes(manifest_text(lines));
    if (!manifest_tag) return core::fail(std::move(manifest_tag).error());

    std::vector<CollectionMember> members;
    members.reserve(snap_.files.size() + 2);
    members.push_back({std::string(catalog_name), catalog_tag->hash()});
    members.push_back({std::string(manifest_name), manifest_tag->hash()});
    for (const auto& f : snap_.files) {
      auto hash = parse_hash(f.blake3);
      if (!hash) return core::fail(std::move(hash).error());
      members.push_back({f.path, *hash});
    }
    auto root = store.store_collection(members);
    if (!root) return core::fail(std::move(root).error());
    snap_.root = root->hash().to_hex();

    std::optional<Hash> previous_root;
    if (previous) {
      auto parsed = parse_hash(previous->root);
      if (previous->root != snap_.root) {
        if (!parsed) return core::fail(std::move(parsed).error());
        if (auto st = store.set_tag(previous_share_tag(key_), {*parsed, BlobFormat::hash_seq}); !st)
          return core::fail(std::move(st).error());
      }
      if (!parsed) return core::fail(std::move(parsed).error());
      previous_root = *parsed;
    }
    if (auto st = store.set_tag(share_tag(key_), root->content()); !st) return core::fail(std::move(st).error());
    protections_.clear();

    if (auto* registry = engine_.registry()) {
      std::set<Hash> roots;
      std::set<Hash> children;
      std::vector<Hash> candidates{root->hash()};
      if (previous_root) candidates.push_back(*previous_root);
      for (const auto& r : candidates) {
        auto sequence = store.read(r);
        if (!sequence) continue;
        auto hashes = split_hash_sequence(*sequence);
        if (!hashes) continue;
        roots.insert(r);
        children.insert(hashes->begin(), hashes->end());
      }
      registry->register_share(key_, std::move(roots), std::move(children));
    }
    snap_.stats.millis = static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_).count());
    snap_.ticket = ticket_text({engine_.address(), root->content()});
    return std::move(snap_);
  }

  TransferEngine& engine_;
  std::string key_;
  std::optional<std::chrono::nanoseconds> budget_;
  std::chrono::steady_clock::time_point start_;
  Snapshot snap_;
  std::vector<Candidate> batch_;
  std::uint64_t batch_size_ = 0;
  std::vector<TempTag> protections_;
};

}  // namespace

core::Result<Snapshot> publish_collection(std::chrono::nanoseconds settle,
                                          std::optional<std::chrono::nanoseconds> hashing_budget,
                                          TransferEngine& engine, std::string_view key, const fs::path& folder,
                                          const std::optional<std::set<std::string>>& added,
                                          const std::optional<Snapshot>& previous) {
  std::lock_guard lock(engine.publish_lock());
  Publisher publisher(engine, key, hashing_budget);
  return publisher.run(settle, folder, added, previous);
}

core::Status forget_share(TransferEngine& engine, std::string_view key) {
  std::lock_guard lock(engine.publish_lock());
  if (auto st = engine.store().delete_tag(share_tag(key)); !st) return st;
  if (auto st = engine.store().delete_tag(previous_share_tag(key)); !st) return st;
  if (auto* registry = engine.registry()) registry->unregister_share(key);
  return {};
}

}  // namespace montaro::engine
