#pragma once
// The cache of workspace-document lists. A list is used only while the change feed is alive
// (it answered less than a minute ago) and only while it is under five minutes old; any write of
// this PC and any change the feed reports empty it, and a fetch that overlapped such an event
// does not put its list back.
//
// `DocsCacheT` is generic over the list element so tests and the application's cache share one
// implementation; the application's cache (`core::AppServices::docs_cache`) holds `Doc` records.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/server/records.hpp"
#include "base/clock.hpp"

namespace montaro::server {

template <class DocT>
struct DocsLookup {
  std::optional<std::vector<DocT>> docs;  // a hit: a copy of the cached list
  std::uint64_t generation = 0;           // on a miss: hand it back to store()

  bool hit() const { return docs.has_value(); }
};

template <class DocT, class WorkspaceT = std::int64_t>
class DocsCacheT {
 public:
  using Instant = std::chrono::steady_clock::time_point;
  static constexpr std::chrono::seconds k_feed_fresh{60};
  static constexpr std::chrono::seconds k_max_age{300};

  explicit DocsCacheT(const base::Clock& clock) : clock_(clock) {}

  DocsLookup<DocT> lookup(const std::optional<std::string>& token, const WorkspaceT& workspace) {
    std::lock_guard lock(mutex_);
    const Instant now = clock_.steady_now();
    if (feed_is_fresh(now)) {
      auto it = entries_.find(Key{token.value_or(std::string()), workspace});
      if (it != entries_.end() && whole_seconds_since(it->second.filled_at, now) < k_max_age) {
        return {it->second.docs, generation_};
      }
    }
    return {std::nullopt, generation_};
  }

  // Keeps the list only when nothing was invalidated since the lookup that saw `generation`.
  void store(const std::optional<std::string>& token, const WorkspaceT& workspace,
             std::uint64_t generation, const std::vector<DocT>& docs) {
    std::lock_guard lock(mutex_);
    if (generation != generation_) return;
    entries_.insert_or_assign(Key{token.value_or(std::string()), workspace},
                              Entry{clock_.steady_now(), docs});
  }

  void invalidate() {
    std::lock_guard lock(mutex_);
    ++generation_;
    entries_.clear();
  }

  // The change feed answered.
  void confirm() { feed_answered(false); }

  // The change feed answered; when the answer counts as a change, every list goes too.
  void feed_answered(bool changed) {
    std::lock_guard lock(mutex_);
    if (changed) {
      ++generation_;
      entries_.clear();
    }
    feed_confirmed_at_ = clock_.steady_now();
  }

  std::uint64_t generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
  }

 private:
  using Key = std::pair<std::string, WorkspaceT>;
  struct Entry {
    Instant filled_at;
    std::vector<DocT> docs;
  };

  // A confirmation later than now counts as fresh.
  bool feed_is_fresh(Instant now) const {
    return feed_confirmed_at_ && now - *feed_confirmed_at_ < k_feed_fresh;
  }

  // Whole seconds elapsed; a time later than now counts as none.
  static std::chrono::seconds whole_seconds_since(Instant then, Instant now) {
    if (then >= now) return std::chrono::seconds(0);
    return std::chrono::duration_cast<std::chrono::seconds>(now - then);
  }

  const base::Clock& clock_;
  mutable std::mutex mutex_;
  std::map<Key, Entry> entries_;
  std::uint64_t generation_ = 0;
  std::optional<Instant> feed_confirmed_at_;
};

using DocsCache = DocsCacheT<Doc, WorkspaceId>;

}  // namespace montaro::server
