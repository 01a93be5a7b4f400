#include "engine/fetch.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "base/beneath.hpp"
#include "base/error_domain.hpp"
#include "base/run_together.hpp"
#include "base/try.hpp"
#include "engine/blobs/fs_ops.hpp"
#include "engine/blobs/sha256_file.hpp"
#include "engine/blobs/transfer_error.hpp"
#include "engine/share_catalog.hpp"

namespace montaro::engine {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto report_interval = std::chrono::milliseconds(100);
// Files made durable and named together: enough to spread one flush over many small files, few
// enough that a crash loses little work.
constexpr std::size_t copy_batch_files = 1024;
constexpr std::uint64_t copy_batch_bytes = 256ull << 20;
// Requests on their way at once: enough to hide the round trip of each small file, well below
// what a sharing PC serves on one connection.
constexpr std::size_t requests_in_flight = 8;
// Threads of the caller's pool a batch of copies is spread over.
constexpr std::size_t copy_threads = 4;

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

base::Error system_error(std::string_view what, const std::error_code& ec) {
  return base::Error(std::string(what), ec).caused_by(ec.message());
}

// Room kept beside what is still to come, for the store's own records: below it a drive counts
// as full when a write failed.
constexpr std::uint64_t headroom_bytes = 1 << 20;

// The failure of a write as a full drive when the drive is one. The store's own failures (its
// database, its data files) rarely keep the system's code, so the drive is looked at again.
std::optional<base::Error> full_drive(const base::Error& failure, const fs::path& at,
                                      std::uint64_t still_needed) {
  if (failure.code() == blobs::TransferError::not_allowed ||
      failure.code() == blobs::TransferError::cancelled ||
      failure.code() == blobs::TransferError::no_space)
    return std::nullopt;
  if (blobs::is_out_of_space(failure.code())) return blobs::no_space_error(failure.full_text());
  auto free = blobs::free_bytes(at);
  if (!free || *free >= std::max(still_needed, headroom_bytes)) return std::nullopt;
  return blobs::no_space_error(failure.full_text());
}

// A folder of the fetch's own in the destination that a link or a file stands in for.
std::string in_the_way(const base::BeneathError& why) {
  return fmt::format("\"{}\" in the destination folder is a {}, so nothing could be placed", why.at,
                     why.err == ENOTDIR ? "file" : "link");
}

// What stands at a name in a folder, its own self (a link is not followed).
enum class AtName { nothing, link, something };

AtName at_name(int folder, const std::string& name) {
  struct stat st {};
  if (::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return AtName::nothing;
  return S_ISLNK(st.st_mode) ? AtName::link : AtName::something;
}

bool lies_inside(const fs::path& inner, const fs::path& outer) {
  std::error_code ec;
  fs::path a = fs::weakly_canonical(inner, ec);
  if (ec) a = inner.lexically_normal();
  fs::path b = fs::weakly_canonical(outer, ec);
  if (ec) b = outer.lexically_normal();
  auto [end, _] = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
  return end == b.end();
}

// Copies left by an earlier run are ours and of no use; each name of this run is new.
void remove_stale_copies(int staging) {
  const int listing = ::openat(staging, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (listing < 0) return;
  DIR* folder = ::fdopendir(listing);
  if (folder == nullptr) {
    ::close(listing);
    return;
  }
  std::vector<std::string> stale;
  while (const dirent* entry = ::readdir(folder)) {
    const std::string_view name = entry->d_name;
    if (name == copy_file_name || name.starts_with(std::string(copy_file_name) + "-"))
      stale.emplace_back(name);
  }
  ::closedir(folder);
  for (const auto& name : stale) ::unlinkat(staging, name.c_str(), 0);
}

// The number of files complete so far: those that lacked nothing, then, in transfer order, those
// whose missing bytes fit into what was received.
std::uint64_t files_done(const std::vector<std::uint64_t>& missing, std::uint64_t received) {
  std::uint64_t done = 0;
  for (auto m : missing)
    if (m == 0) ++done;
  std::uint64_t sum = 0;
  for (auto m : missing) {
    if (m == 0) continue;
    sum += m;
    if (sum > received) break;
    ++done;
  }
  return done;
}

// hash_files_blocking within folders already reached; none: the destination could not be opened,
// so every file is missing.
base::Result<blobs::VerifyReport> hash_files_beneath(
    base::FoldersBeneath* folders, const std::vector<std::string>& paths,
    const std::map<std::string, std::string>& manifest, const fs::path& destination,
    const std::unordered_map<std::string, blobs::Sha256Digest>& written) {
  blobs::VerifyReport report;
  for (const auto& path : paths) {
    auto expected = manifest.find(path);
    if (expected == manifest.end())
      return base::fail(fmt::format("{} is not in the sender's manifest", path));
    // Read where it stands below the destination, never through a link: a file reached only
    // through one is not in its place.
    if (folders == nullptr) {
      report.missing.push_back(path);
      continue;
    }
    auto folder = folders->folder(base::split_parent(path).first);
    if (!folder) {
      report.missing.push_back(path);
      continue;
    }
    const std::string leaf(base::split_parent(path).second);
    auto known = written.find(path);
    std::string digest;
    if (known != written.end()) {
      if (at_name(*folder, leaf) != AtName::something) {
        report.missing.push_back(path);
        continue;
      }
      digest = base::hex_lower(known->second);
    } else {
      // Non-blocking: a pipe standing at the name can't hold the check up.
      base::UniqueFd file(
          ::openat(*folder, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
      if (!file) {
        const int err = errno;
        if (err == ENOENT || err == ELOOP || err == ENOTDIR) {
          report.missing.push_back(path);
          continue;
        }
        const fs::path full = destination / fs::path(path);
        return base::fail(
            base::Error(fmt::format("open {}", full.string())).caused_by(std::strerror(err)));
      }
      MONTARO_TRY(auto hashed, blobs::sha256_open_file_hex(file));
      digest = std::move(hashed);
    }
    if (digest == expected->second)
      ++report.matched;
    else
      report.mismatched.push_back(path);
  }
  return report;
}

class Fetch {
 public:
  Fetch(blobs::BlobStore& store, const fs::path& store_folder, net::Endpoint& endpoint,
        const blobs::BlobTicket& ticket, const fs::path& destination, FetchInputs inputs)
      : store_(store),
        store_folder_(store_folder),
        endpoint_(endpoint),
        ticket_(ticket),
        destination_(destination),
        inputs_(std::move(inputs)),
        clock_(inputs_.clock != nullptr ? *inputs_.clock : base::system_clock()) {}

  base::Result<blobs::FetchReport> run() {
    auto start = clock_.steady_now();
    auto connection = endpoint_.connect(ticket_.node, net::blobs_alpn);
    if (!connection) return base::fail(blobs::describe_connect_error(connection.error()));
    connection_ = std::move(*connection);
    connected_at_ = clock_.steady_now();
    first_route_ = connection_->route();
    emit(blobs::event::Connected{
        std::chrono::duration<double, std::milli>(connected_at_ - start).count(), first_route_});
    // Counted before the catalog lands in the store: only an earlier attempt's data is reported.
    earlier_data_ = blobs::data_file_bytes(store_folder_);

    MONTARO_TRY(auto catalog, read_share_catalog(store_, *connection_, ticket_.content.hash));
    MONTARO_TRY_VOID(
        store_.set_tag(root_tag_name, {ticket_.content.hash, blobs::BlobFormat::hash_seq}));

    MONTARO_TRY_VOID(select(catalog));
    MONTARO_TRY_VOID(check_selection(catalog));
    MONTARO_TRY_VOID(plan(catalog));
    MONTARO_TRY_VOID(begin_placing());
    MONTARO_TRY_VOID(transfer());
    if (auto st = finish_placing(); !st) return base::fail(placing_failure(std::move(st).error()));

    std::vector<std::string> paths;
    paths.reserve(selection_.size());
    for (const auto& e : selection_) paths.push_back(e.path);
    MONTARO_TRY(auto verified,
                hash_files_beneath(&*folders_, paths, catalog.manifest, destination_, written_));
    report_.verify = std::move(verified);
    emit(blobs::event::Verified{report_.verify});
    emit(blobs::event::Done{report_});
    return std::move(report_);
  }

 private:
  void emit(const blobs::TransferEvent& e) {
    if (inputs_.on_event) inputs_.on_event(e);
  }
  bool cancelled() const { return inputs_.cancel != nullptr && inputs_.cancel->load(); }

  base::Status select(const blobs::ShareCatalog& catalog) {
    all_files_ = !inputs_.chosen;
    if (all_files_) {
      selection_ = catalog.catalog;
      return {};
    }
    std::unordered_map<std::string_view, std::size_t> by_path;
    for (std::size_t i = 0; i < catalog.catalog.size(); ++i)
      by_path.emplace(catalog.catalog[i].path, i);
    for (auto path : *inputs_.chosen) {
      std::replace(path.begin(), path.end(), '\\', '/');
      auto it = by_path.find(path);
      if (it == by_path.end()) return base::fail(fmt::format("{} is not in the share", path));
      selection_.push_back(catalog.catalog[it->second]);
    }
    return {};
  }

  base::Status check_selection(const blobs::ShareCatalog& catalog) {
    std::unordered_multimap<std::string_view, std::string> members;
    for (const auto& m : catalog.entries) members.emplace(m.name, m.hash.to_hex());
    for (const auto& e : selection_) {
      if (inputs_.expected) {
        auto it = inputs_.expected->find(e.path);
        if (it == inputs_.expected->end() || it->second != e.blake3)
          return base::fail(
              fmt::format("the other PC sent a file that isn't in its shared list ({}), so nothing "
                          "was downloaded",
                          e.path));
      }
      auto [first, last] = members.equal_range(e.path);
      if (std::none_of(first, last, [&](const auto& m) { return m.second == e.blake3; }))
        return base::fail(fmt::format("catalog and collection disagree for {}", e.path));
    }
    return {};
  }

  base::Status plan(const blobs::ShareCatalog& catalog) {
    for (const auto& e : selection_) report_.bytes_requested += e.size;
    report_.files = selection_.size();
    if (earlier_data_ != 0) emit(blobs::event::Checking{earlier_data_});

    std::unordered_map<std::string_view, std::size_t> member_index;
    for (std::size_t i = 0; i < catalog.entries.size(); ++i)
      member_index.emplace(catalog.entries[i].name, i);
    struct Missing {
      std::size_t position;
      std::size_t index;
      std::uint64_t bytes;
    };
    std::vector<Missing> missing;
    for (std::size_t i = 0; i < selection_.size(); ++i) {
      const auto& e = selection_[i];
      MONTARO_TRY(auto hash, blobs::parse_hash(e.blake3));
      hashes_.push_back(hash);
      MONTARO_TRY(auto ranges, store_.present_ranges(hash));
      std::uint64_t present = 0;
      for (const auto& r : ranges) present += r.end - r.start;
      report_.already_local += present;
      std::size_t position = all_files_ ? member_index.at(e.path) : i;
      missing.push_back({position, i, present > e.size ? 0 : e.size - present});
    }
    std::stable_sort(missing.begin(), missing.end(),
                     [](const auto& a, const auto& b) { return a.position < b.position; });
    for (const auto& m : missing) {
      missing_.push_back(m.bytes);
      order_.push_back(m.index);
    }
    std::unordered_set<std::string_view> later;
    comes_again_.assign(order_.size(), false);
    for (std::size_t n = order_.size(); n-- > 0;)
      comes_again_[n] = !later.insert(selection_[order_[n]].blake3).second;
    if (auto st = check_space(); !st) return st;
    emit(blobs::event::Planned{report_.files, report_.bytes_requested, report_.already_local});

    if (all_files_) {
      requests_.push_back(net::FetchRequest{ticket_.content.hash, net::RangeSpec::everything()});
    } else {
      for (const auto& h : hashes_)
        requests_.push_back(net::FetchRequest{h, net::RangeSpec::blob()});
    }
    return {};
  }

  // What of the selection is neither here nor among the `received` bytes.
  std::uint64_t still_to_come(std::uint64_t received) const {
    const std::uint64_t here = report_.already_local + received;
    return here >= report_.bytes_requested ? 0 : report_.bytes_requested - here;
  }

  // Nothing is asked for when the drive can't hold what is still to come: it would fill up and
  // break the transfer halfway. A destination on another drive than the store takes every file.
  base::Status check_space() {
    const std::uint64_t needed = still_to_come(0);
    auto free = blobs::free_bytes(store_folder_);
    if (free && *free < needed)
      return base::fail(blobs::no_space_error(
          fmt::format("{} bytes are still to come and {} are free", needed, *free)));
    auto same = blobs::same_volume(store_folder_, destination_);
    if (!same || *same) return {};
    free = blobs::free_bytes(destination_);
    if (free && *free < report_.bytes_requested)
      return base::fail(blobs::no_space_error(
          fmt::format("the files take {} bytes and {} are free", report_.bytes_requested, *free)));
    return {};
  }

  void direct_watch() {
    if (first_route_ == blobs::Route::relay && !report_.direct_after_secs &&
        connection_->route() == blobs::Route::direct)
      report_.direct_after_secs = seconds(clock_.steady_now() - connected_at_);
  }

  // A request of the list, started ahead of its turn or left to start then (a request whose
  // blob is on its way already in another one).
  struct Started {
    std::size_t index = 0;
    std::unique_ptr<net::RequestStream> stream;
  };

  // Starts requests ahead of the one being read, up to the window, so that many small files
  // cost no round trip each. A blob is asked for once at a time: a request for one that is
  // still coming in another is left to start at its turn, when the store may hold it whole.
  base::Status start_ahead(std::deque<Started>& window, std::size_t& next) {
    while (window.size() < requests_in_flight && next < requests_.size()) {
      const std::size_t index = next++;
      const net::Request& request = requests_[index];
      const blobs::Hash* hash = std::get_if<net::FetchRequest>(&request) != nullptr
                                    ? &std::get<net::FetchRequest>(request).hash
                                    : nullptr;
      const bool coming =
          hash != nullptr && std::any_of(window.begin(), window.end(), [&](const Started& s) {
            const auto* other = std::get_if<net::FetchRequest>(&requests_[s.index]);
            return s.stream && other != nullptr && other->hash == *hash;
          });
      Started started{index, nullptr};
      if (!coming) {
        MONTARO_TRY(auto missing, net::missing_parts(store_, request));
        if (!missing) continue;  // complete here: nothing to send or read
        started.stream = connection_->execute(store_, *missing);
      }
      window.push_back(std::move(started));
    }
    return {};
  }

  base::Status transfer() {
    auto started = clock_.steady_now();
    auto last_report = started - std::chrono::seconds(1);
    std::uint64_t payload = 0;
    std::deque<Started> window;
    std::size_t next = 0;
    for (;;) {
      if (window.empty() && next == requests_.size()) break;
      if (cancelled()) return base::fail(blobs::cancelled_error());
      if (auto st = start_ahead(window, next); !st) return st;
      if (window.empty()) break;
      Started turn = std::move(window.front());
      window.pop_front();
      if (!turn.stream) {
        MONTARO_TRY(auto missing, net::missing_parts(store_, requests_[turn.index]));
        if (!missing) continue;
        turn.stream = connection_->execute(store_, *missing);
      }
      auto& stream = turn.stream;
      std::uint64_t offset = 0;  // of this request, as last reported
      for (bool done = false; !done;) {
        auto item = stream->next();
        if (!item) return base::fail("transfer stream ended without a result");
        if (const auto* progress = std::get_if<net::RequestProgress>(&*item)) {
          offset = progress->offset;
          if (auto st = place_arrived(payload + offset); !st) return st;
          auto now = clock_.steady_now();
          if (now - last_report >= report_interval) {
            last_report = now;
            direct_watch();
            std::uint64_t received = payload + progress->offset;
            emit(blobs::event::Progress{
                received, std::min(report_.bytes_requested, received + report_.already_local),
                report_.bytes_requested, blobs::mbytes_per_sec(received, seconds(now - started)),
                connection_->route(), files_done(missing_, received)});
          }
          if (cancelled()) {
            connection_->close(net::close_cancelled, "cancelled");
            return base::fail(blobs::cancelled_error());
          }
        } else if (const auto* finished = std::get_if<net::RequestDone>(&*item)) {
          payload += finished->payload_bytes;
          done = true;
          if (auto st = place_arrived(payload); !st) return st;
        } else {
          const auto& failure = std::get<base::Error>(*item);
          auto described = blobs::describe_transfer_error("transfer failed", failure);
          if (blobs::is_out_of_space(failure.code()))
            return base::fail(blobs::no_space_error(described.message()));
          if (auto full = full_drive(described, store_folder_, still_to_come(payload + offset)))
            return base::fail(std::move(*full));
          return base::fail(std::move(described));
        }
      }
    }
    report_.secs = seconds(clock_.steady_now() - started);
    report_.payload_bytes = payload;
    report_.route = connection_->route();
    direct_watch();
    report_.mbytes_per_sec = blobs::mbytes_per_sec(payload, report_.secs);
    emit(blobs::event::Progress{payload, report_.bytes_requested, report_.bytes_requested,
                                report_.mbytes_per_sec, report_.route, report_.files});
    connection_->close(net::close_done, "done");
    return {};
  }

  // Copies written to the staging folder that wait for their names.
  struct PendingCopy {
    std::string copy;  // its name in the staging folder
    fs::path copy_full;
    std::string path;
    blobs::Hash hash;
    std::optional<blobs::Sha256Digest> sha256;
    base::Status made;
  };
  // Files that leave the store by a move, waiting for their names.
  struct PendingMove {
    std::string path;
    blobs::Hash hash;
  };
  // What is placed together: made durable by one flush, then named.
  struct CopyBatch {
    std::vector<PendingCopy> pending;
    std::vector<PendingMove> moves;
    std::uint64_t bytes = 0;
    std::size_t files() const { return pending.size() + moves.size(); }
  };

  // A chosen file a link (or a file where a folder belongs) keeps out of the destination: left
  // where nothing is written, with the reason told.
  void refuse(const std::string& path, const base::BeneathError& why) {
    report_.skipped.push_back(path);
    std::string sentence;
    if (why.err == ENOTDIR)
      sentence = fmt::format(
          "{} was not downloaded: \"{}\" in the destination folder is a file, not a folder.", path,
          why.at);
    else if (why.at == path)
      sentence = fmt::format(
          "{} was not downloaded: a link stands at its place in the destination folder, and "
          "downloads never write through links.",
          path);
    else
      sentence = fmt::format(
          "{} was not downloaded: \"{}\" in the destination folder is a link, and downloads "
          "never write through links.",
          path, why.at);
    report_.refusals.push_back(std::move(sentence));
  }

  // The folder a chosen file goes into, reached below the destination without following a link.
  // None when the file is refused (and so recorded); an error for any other failure.
  base::Result<std::optional<int>> target_folder(const std::string& path, bool create) {
    auto folder = folders_->folder(base::split_parent(path).first, create);
    if (folder) return std::optional<int>(*folder);
    if (folder.error().refused()) {
      refuse(path, folder.error());
      return std::optional<int>();
    }
    const fs::path shown = destination_ / fs::path(path).parent_path();
    return base::fail(
        base::errno_error(fmt::format("create {}", shown.string()), folder.error().err));
  }

  // Whether the file may take its name in `folder`: not when anything stands there already.
  bool free_name(int folder, const std::string& path) {
    const std::string leaf(base::split_parent(path).second);
    switch (at_name(folder, leaf)) {
      case AtName::nothing:
        return true;
      case AtName::link:
        refuse(path, {ELOOP, path});
        return false;
      case AtName::something:
        report_.skipped.push_back(path);
        return false;
    }
    return false;
  }

  // One flush of the file system makes every waiting copy and moved data file durable before any
  // takes its name, so a crash never leaves a placed file without its bytes (a later fetch would
  // keep it as it is); a flush per file would bound many small files to the disk's flush rate.
  // The store records where a batch of moved blobs goes in one transaction, not one per file.
  base::Status place_batch() {
    CopyBatch& batch = placing_.batch;
    const int staging_fd = placing_.staging_fd.get();
    std::uint64_t& exported = placing_.exported;
    if (batch.files() == 0) return {};
    make_copies(staging_fd, batch.pending);
    for (PendingCopy& p : batch.pending)
      if (!p.made)
        return base::fail(std::move(p.made).error().context(fmt::format("export {}", p.path)));
    const std::string& first =
        batch.pending.empty() ? batch.moves.front().path : batch.pending.front().path;
    // Moves happen only on the store's volume, the destination's too: one flush covers both.
    const auto flush = [&]() -> base::Status {
      if (auto st = blobs::sync_file_system(batch.pending.empty() ? destination_ : placing_.staging);
          !st)
        return base::fail(std::move(st).error().context(fmt::format("export {}", first)));
      return {};
    };
    MONTARO_TRY_VOID(place_moves(batch.moves, flush, exported));
    if (batch.moves.empty()) MONTARO_TRY_VOID(flush());
    for (const PendingCopy& p : batch.pending) {
      // The copy of a file that can't take its name stays behind in the staging folder.
      auto folder = target_folder(p.path, false);
      if (!folder)
        return base::fail(std::move(folder).error().context(fmt::format("export {}", p.path)));
      if (!*folder || !free_name(**folder, p.path)) continue;
      const std::string leaf(base::split_parent(p.path).second);
      if (::renameat2(staging_fd, p.copy.c_str(), **folder, leaf.c_str(), RENAME_NOREPLACE) != 0)
        return base::fail(
            base::Error(fmt::format("export {}", p.path)).caused_by(std::strerror(errno)));
      if (p.sha256) written_[p.path] = *p.sha256;
      ++exported;
    }
    batch = {};
    return {};
  }

  // The store's data files renamed to their targets; one the store can't move (a file it only
  // references, another file system after all) is copied straight into place.
  base::Status place_moves(const std::vector<PendingMove>& moves,
                           const std::function<base::Status()>& flush, std::uint64_t& exported) {
    if (moves.empty()) return {};
    std::vector<blobs::MoveOut> out;
    std::vector<const PendingMove*> going;
    for (const PendingMove& m : moves) {
      // A name taken meanwhile is skipped, as for a copy.
      auto folder = target_folder(m.path, false);
      if (!folder)
        return base::fail(std::move(folder).error().context(fmt::format("export {}", m.path)));
      if (!*folder || !free_name(**folder, m.path)) continue;
      const std::string leaf(base::split_parent(m.path).second);
      out.push_back({m.hash, blobs::ExportTarget{**folder, leaf, destination_ / fs::path(m.path)}});
      going.push_back(&m);
    }
    if (out.empty()) return flush();
    auto moved = store_.move_out_many(out, flush);
    if (!moved)
      return base::fail(
          std::move(moved).error().context(fmt::format("export {}", going.front()->path)));
    for (std::size_t i = 0; i < out.size(); ++i) {
      blobs::MovedOut& result = (*moved)[i];
      const std::string& path = going[i]->path;
      if (!result.made)
        return base::fail(std::move(result.made).error().context(fmt::format("export {}", path)));
      if (!result.moved) {
        auto copied = store_.export_blob(out[i].hash, out[i].dest, blobs::ExportMode::copy);
        if (!copied)
          return base::fail(std::move(copied).error().context(fmt::format("export {}", path)));
        result.sha256 = *copied;
      }
      if (result.sha256) written_[path] = *result.sha256;
      ++exported;
    }
    return {};
  }

  base::Status place_when_full() {
    const CopyBatch& batch = placing_.batch;
    if (batch.files() < copy_batch_files && batch.bytes < copy_batch_bytes) return {};
    return place_batch();
  }

  // Copies of a batch are independent files: with a pool at hand they are made side by side, so
  // many small files are not bound to one thread's system calls.
  void make_copies(int staging_fd, std::vector<PendingCopy>& pending) {
    const auto copy_range = [&](std::size_t from, std::size_t to) {
      for (std::size_t i = from; i < to; ++i) {
        auto copied = store_.export_blob(
            pending[i].hash, blobs::ExportTarget{staging_fd, pending[i].copy, pending[i].copy_full},
            blobs::ExportMode::copy_unsynced);
        if (copied)
          pending[i].sha256 = *copied;
        else
          pending[i].made = base::fail(std::move(copied).error());
      }
    };
    const std::size_t parts =
        inputs_.pool != nullptr ? std::min<std::size_t>(copy_threads, pending.size()) : 1;
    if (parts <= 1) return copy_range(0, pending.size());
    const std::size_t each = (pending.size() + parts - 1) / parts;
    std::vector<std::function<void()>> others;
    for (std::size_t from = each; from < pending.size(); from += each)
      others.push_back([&, from] { copy_range(from, std::min(from + each, pending.size())); });
    base::run_together(
        *inputs_.pool, [&] { copy_range(0, std::min(each, pending.size())); }, others);
  }

  // Every step works below a descriptor of the destination and never follows a link, so a link
  // the user keeps in there can't lead a received file elsewhere.
  base::Status begin_placing() {
    MONTARO_TRY(auto same, blobs::same_volume(store_folder_, destination_));
    fs::path folder = store_folder_.has_filename() ? store_folder_ : store_folder_.parent_path();
    fs::path name = folder.filename();
    if (name.empty() || name == "." || name == "..") return base::fail("no store folder");
    auto root = base::FoldersBeneath::open(destination_);
    if (!root)
      return base::fail(
          base::errno_error(fmt::format("open {}", destination_.string()), root.error()));
    folders_.emplace(std::move(*root));
    placing_.same_volume = same;
    placing_.staging = destination_ / staging_folder_name / name;
    placing_.staging_relative = fmt::format("{}/{}", staging_folder_name, name.string());
    return {};
  }

  base::Error placing_failure(base::Error why) {
    if (auto full = full_drive(why, destination_, 0)) return std::move(*full);
    return why;
  }

  // Files whose bytes are all here are placed while the rest is still coming: in transfer order,
  // each once the store holds it whole, a batch at a time. `received` counts this fetch's bytes.
  base::Status place_arrived(std::uint64_t received) {
    while (placing_.arrived < order_.size() &&
           placing_.arrived_bytes + missing_[placing_.arrived] <= received)
      placing_.arrived_bytes += missing_[placing_.arrived++];
    while (placing_.next < placing_.arrived) {
      const std::size_t n = placing_.next;
      // A content the transfer brings again later stays in the store until the end: moved out
      // now, it would read as absent there while its new name is made, and come in a second time.
      if (comes_again_[n]) {
        placing_.left.push_back(order_[n]);
        ++placing_.next;
        continue;
      }
      // Its last bytes may still be on their way into the store.
      auto status = store_.status(hashes_[order_[n]]);
      if (!status) return base::fail(placing_failure(std::move(status).error()));
      if (status->state != blobs::BlobState::complete) break;
      ++placing_.next;
      if (auto st = place_one(order_[n]); !st)
        return base::fail(placing_failure(std::move(st).error()));
    }
    return {};
  }

  base::Status finish_placing() {
    while (placing_.next < order_.size()) MONTARO_TRY_VOID(place_one(order_[placing_.next++]));
    for (std::size_t i : placing_.left) MONTARO_TRY_VOID(place_one(i));
    MONTARO_TRY_VOID(place_batch());
    if (!lies_inside(store_folder_, destination_)) blobs::remove_partial_folder(placing_.staging);
    emit(blobs::event::Exported{placing_.exported, report_.skipped.size()});
    return {};
  }

  // Queues the selection's file `i` for its batch, and places the batch once it is full.
  base::Status place_one(std::size_t i) {
    Placing& p = placing_;
    const auto& e = selection_[i];
    bool first = p.exported_content.insert(e.blake3).second;
    MONTARO_TRY(auto into, target_folder(e.path, true));
    if (!into || !free_name(*into, e.path)) return {};
    // A path chosen twice is placed once; the second finds it taken, as if already named.
    if (!p.queued.insert(e.path).second) {
      report_.skipped.push_back(e.path);
      return {};
    }
    // The staging folder is reached before the first file is placed, moved or copied: stale
    // copies go, and a link standing for it places nothing.
    if (!p.staging_fd) {
      auto opened = base::open_folder_beneath(folders_->root(), p.staging_relative, true);
      if (!opened) {
        const auto& why = opened.error();
        if (why.refused())
          return base::fail(
              base::Error(fmt::format("export {}", e.path)).caused_by(in_the_way(why)));
        return base::fail(base::errno_error(fmt::format("export {}", e.path), why.err));
      }
      p.staging_fd = std::move(*opened);
      remove_stale_copies(p.staging_fd.get());
    }
    if (first && p.same_volume) {
      // Every size leaves by a move: each received blob is a data file of its own.
      p.batch.moves.push_back({e.path, hashes_[i]});
    } else {
      std::string copying = std::string(copy_file_name) +
                            (p.copy_count == 0 ? "" : "-" + std::to_string(p.copy_count));
      ++p.copy_count;
      fs::path copying_full = p.staging / copying;
      p.batch.pending.push_back(
          {std::move(copying), std::move(copying_full), e.path, hashes_[i], std::nullopt, {}});
    }
    p.batch.bytes += e.size;
    return place_when_full();
  }

  // Where placing stands: files of `order_` before `next` are placed, in the batch or left for the
  // end; those before `arrived` had their bytes counted in.
  struct Placing {
    bool same_volume = false;
    fs::path staging;
    std::string staging_relative;
    base::UniqueFd staging_fd;
    std::unordered_set<std::string> exported_content;
    std::unordered_set<std::string> queued;
    CopyBatch batch;
    std::size_t copy_count = 0;
    std::uint64_t exported = 0;
    std::size_t next = 0;
    std::size_t arrived = 0;
    std::uint64_t arrived_bytes = 0;
    std::vector<std::size_t> left;  // selection indices placed only at the end
  };

  blobs::BlobStore& store_;
  const fs::path& store_folder_;
  net::Endpoint& endpoint_;
  const blobs::BlobTicket& ticket_;
  const fs::path& destination_;
  FetchInputs inputs_;
  const base::Clock& clock_;

  std::shared_ptr<net::Connection> connection_;
  Clock::time_point connected_at_;
  blobs::Route first_route_ = blobs::Route::unknown;
  std::uint64_t earlier_data_ = 0;
  bool all_files_ = true;
  std::vector<blobs::CatalogEntry> selection_;
  std::vector<blobs::Hash> hashes_;     // of the selection, in its order
  std::vector<std::uint64_t> missing_;  // per file, in transfer order
  std::vector<std::size_t> order_;      // the selection's indices, in transfer order
  std::vector<bool> comes_again_;       // per place in order_: its content is further on too
  std::vector<net::Request> requests_;
  // The SHA-256 of each file this fetch placed whose bytes it hashed on their way in.
  std::unordered_map<std::string, blobs::Sha256Digest> written_;
  // The destination's folders this fetch reached, for placing and then for the check.
  std::optional<base::FoldersBeneath> folders_;
  Placing placing_;
  blobs::FetchReport report_;
};

}  // namespace

base::Result<blobs::FetchReport> fetch_share(blobs::BlobStore& store, const fs::path& store_folder,
                                             net::Endpoint& endpoint,
                                             const blobs::BlobTicket& ticket,
                                             const fs::path& destination, FetchInputs inputs) {
  return Fetch(store, store_folder, endpoint, ticket, destination, std::move(inputs)).run();
}

base::Result<blobs::VerifyReport> hash_files_blocking(
    const std::vector<std::string>& paths, const std::map<std::string, std::string>& manifest,
    const fs::path& destination,
    const std::unordered_map<std::string, blobs::Sha256Digest>& written) {
  auto folders = base::FoldersBeneath::open(destination);
  return hash_files_beneath(folders ? &*folders : nullptr, paths, manifest, destination, written);
}

std::optional<base::Error> verify_error(const blobs::VerifyReport& report) {
  if (report.mismatched.empty() && report.missing.empty()) return std::nullopt;
  return blobs::verify_failed_error(report.mismatched, report.missing.size());
}

base::Result<blobs::FetchReport> fetch_with_store(const fs::path& store_folder,
                                                  net::Endpoint& endpoint,
                                                  const blobs::BlobTicket& ticket,
                                                  const fs::path& destination, FetchInputs inputs) {
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return base::fail(system_error(fmt::format("create {}", destination.string()), ec));
  // A store kept in the destination (its partial folder) is reached below it without links too.
  const fs::path inside =
      store_folder.lexically_normal().lexically_relative(destination.lexically_normal());
  if (!inside.empty() && *inside.begin() != ".." && inside != ".") {
    auto root = base::open_folder(destination);
    if (!root)
      return base::fail(
          base::errno_error(fmt::format("open {}", destination.string()), root.error()));
    auto opened = base::open_folder_beneath(root->get(), inside.generic_string(), true);
    if (!opened) {
      const auto& why = opened.error();
      if (why.refused())
        return base::fail(base::Error(fmt::format("create {}", store_folder.string()))
                              .caused_by(in_the_way(why)));
      return base::fail(
          base::errno_error(fmt::format("create {}", store_folder.string()), why.err));
    }
  }
  fs::create_directories(store_folder, ec);
  if (ec) return base::fail(system_error(fmt::format("create {}", store_folder.string()), ec));
  auto store = blobs::BlobStore::open(store_folder);
  if (!store) {
    if (auto full = full_drive(store.error(), store_folder, 0)) return base::fail(std::move(*full));
    return base::fail(std::move(store).error());
  }
  // The store writes synchronously: nothing is pending once the fetch returns, and closing it
  // cannot fail.
  auto result =
      fetch_share(**store, store_folder, endpoint, ticket, destination, std::move(inputs));
  store->reset();
  if (!result) return result;
  if (auto error = verify_error(result->verify)) {
    // The files a link kept out are among the missing ones: say why. When nothing differed,
    // that is the whole story, told first and as its own kind: no file failed a check.
    if (!result->refusals.empty()) {
      std::string why = result->refusals.front();
      if (result->refusals.size() > 1)
        why += fmt::format(" {} more files were not downloaded for a link or a file in the way.",
                           result->refusals.size() - 1);
      if (result->verify.mismatched.empty())
        return base::fail(base::Error(std::move(why), blobs::TransferError::kept_out)
                              .caused_by(error->full_text()));
      return base::fail(std::move(*error).caused_by(std::move(why)));
    }
    return base::fail(std::move(*error));
  }
  return result;
}

}  // namespace montaro::engine
