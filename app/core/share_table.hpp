#pragma once
// The live table of this PC's shared folders: per share id its watcher, the change record the
// watcher fills, the last snapshot, the publish status, errors and timing. The table is kept on a
// strand of its own over the blocking pool: every read and change is a job handed to it,
// `co_await table.run(job)`, and the jobs run one at a time in the order handed in, so no lock
// guards the entries. A job may block briefly (a database write that must land with its change),
// never on a request to the service, which would hold every other job back; it may take a watch
// state's lock and then the database lock; it never waits for another job of this or any strand,
// as no strand's job waits for a coroutine (app/runtime/job_strand.hpp). The database lock is never
// held across a wait, so no holder of it waits for a job either. A caller that must block (a
// window-thread command, a test) waits once, at the edge, with `runtime::wait_for_coroutine`.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>

#include "app/runtime/job_strand.hpp"
#include "engine/blobs/snapshot.hpp"
#include "platform/folder_watcher.hpp"

namespace montaro::core {

enum class ShareStatus { waiting, indexing, sharing, failed };
// "waiting", "indexing", "sharing" or "failed".
std::string_view share_status_text(ShareStatus status);

// Filled by the watcher's thread, read by the publisher; hold `mutex` for a few field writes only.
struct WatchState {
  explicit WatchState(std::chrono::steady_clock::time_point now) : changed_at(now) {}
  std::mutex mutex;
  bool changed = false;
  std::chrono::steady_clock::time_point changed_at;
};

// Ends the publish running for an entry once the entry is gone: removed, replaced by a new entry
// of the same share, or dropped as the program quits. A move hands that over.
class PublishStop {
 public:
  PublishStop() = default;
  PublishStop(PublishStop&&) noexcept = default;
  PublishStop& operator=(PublishStop&& other) noexcept {
    if (this != &other) {
      source_.request_stop();
      source_ = std::move(other.source_);
    }
    return *this;
  }
  ~PublishStop() { source_.request_stop(); }

  std::stop_token token() const { return source_.get_token(); }

 private:
  std::stop_source source_;
};

// A share's announcement document as this PC last stored it: where, under which id, the writer the
// service recorded and the SHA-256 of the stored text, so a document gone or written over since
// can be told apart from the one this PC wrote.
struct StoredAnnouncement {
  std::int64_t workspace = 0;
  std::string doc_id;
  std::int64_t writer = 0;
  std::string body_sha256;

  bool operator==(const StoredAnnouncement&) const = default;
};

struct ShareEntry {
  std::optional<std::int64_t> workspace_id;
  std::unique_ptr<platform::FolderWatcher> watcher;  // none when it could not start
  std::string folder;
  std::optional<std::string> project;
  std::optional<engine::blobs::Snapshot> snapshot;
  std::optional<std::string> error;
  // `error` is why no watcher could start: a publish leaves it until one fails or the entry is
  // made anew.
  bool not_watching = false;
  std::optional<std::string> announce_error;
  std::optional<std::string> announced_root;
  // None while nothing of this PC's is stored: never announced, failed, withdrawn or moved since.
  std::optional<StoredAnnouncement> announced_doc;
  std::optional<std::chrono::steady_clock::time_point> last_publish;
  std::shared_ptr<WatchState> watch;
  bool published = false;
  bool force = false;
  bool auto_share = false;  // a project folder's automatic share
  ShareStatus status = ShareStatus::waiting;
  bool publishing = false;  // the publish loop has a publish of it under way
  PublishStop publish_stop;
};

class ShareTable {
 public:
  using Map = std::unordered_map<std::int64_t, ShareEntry>;

  // The strand is made over `pool` (the runtime's blocking pool in the program).
  explicit ShareTable(boost::asio::thread_pool& pool) : strand_(pool) {}
  ShareTable(const ShareTable&) = delete;
  ShareTable& operator=(const ShareTable&) = delete;

  // Runs `job(entries)` in its turn and resumes the caller on its own executor with what `job`
  // returned, or with what it threw. Pass `job` as a named variable (base/spawn_blocking.hpp).
  template <class Job>
  boost::asio::awaitable<std::invoke_result_t<Job&, Map&>> run(Job job) {
    auto on_entries = [this, job = std::move(job)]() mutable { return job(entries_); };
    return strand_.run(std::move(on_entries));
  }

  // Takes the share's entry out of the table, none when it has none. The caller drops it out of
  // the table's turn: that joins its watcher's thread.
  boost::asio::awaitable<std::optional<ShareEntry>> take(std::int64_t share_id);

  // Hands `job` in and returns at once, for a caller that goes on without its answer.
  void post(std::function<void(Map&)> job) {
    strand_.post([this, job = std::move(job)] { job(entries_); });
  }

 private:
  runtime::JobStrand strand_;
  Map entries_;  // only in a job on `strand_`
};

}  // namespace montaro::core
