#pragma once
// The live table of this PC's shared folders: per share id its watcher, the change record the
// watcher fills, the last snapshot, the publish status, errors and timing. Coroutines await its
// lock; task commands on the blocking pool take it with `lock_blocking`. Order: the share table's
// lock before a watch state's and before the database lock.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/async_mutex.hpp"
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

  // The entries while held; releases the table when destroyed.
  class Lock {
   public:
    explicit Lock(ShareTable& table) : table_(&table), held_(table.mutex_) {}
    Lock(ShareTable& table, base::AsyncMutex::Guard held)
        : table_(&table), held_(std::move(held)) {}
    Map& operator*() const { return table_->entries_; }
    Map* operator->() const { return &table_->entries_; }

   private:
    ShareTable* table_;
    base::AsyncMutex::Guard held_;
  };

  // In a coroutine: `co_await table.async_lock(asio::use_awaitable); ShareTable::Lock held(table);`
  // Never hold it across a request to the service.
  template <class Token>
  auto async_lock(Token&& token) {
    return mutex_.async_lock(std::forward<Token>(token));
  }
  // For work on the blocking pool only; waits for the table in turn with the coroutines.
  Lock lock_blocking();

 private:
  base::AsyncMutex mutex_;
  Map entries_;
};

}  // namespace montaro::core
