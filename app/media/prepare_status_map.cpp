/*
 * Tracks one status per key and lets a single caller at a time start a key's job. `join_or_start`
 * answers with a status or hands out a `Start`, whose key sits in `starting_` until `store` puts
 * an entry in `entries_` or the object is dropped. The public methods take the mutex, which is not
 * recursive, so none of them may be called from inside a `change` callback.
 */
#include "app/media/prepare_status_map.hpp"

#include <utility>

namespace montaro::media {

PrepareStatusMap::Start::~Start() {
  // A stored or moved-from mark has no map. The temporary in `join_or_start` also ends here while
  // the mutex is still held, so locking before this test would deadlock.
  if (map_ == nullptr) return;
  const std::lock_guard lock(map_->mutex_);
  map_->starting_.erase(key_);
}

PrepareStatusMap::Start::Start(Start&& other) noexcept
    : map_(std::exchange(other.map_, nullptr)), key_(std::move(other.key_)) {}

void PrepareStatusMap::Start::store(PrepareStatus status) {
  if (map_ == nullptr) return;
  const std::lock_guard lock(map_->mutex_);
  // Entry and mark change under one lock; in a gap between them another caller could find neither
  // and start the job again.
  map_->entries_.insert_or_assign(key_, std::move(status));
  map_->starting_.erase(key_);
  map_ = nullptr;
}

std::variant<PrepareStatus, PrepareStatusMap::Start> PrepareStatusMap::join_or_start(
    const std::string& key, bool again) {
  const std::lock_guard lock(mutex_);
  // A "done" entry, one made by a step, or a failed one asked for again falls through to the mark
  // and stays stored until `store` replaces it.
  if (const auto found = entries_.find(key); found != entries_.end()) {
    const std::string& status = found->second.status;
    if (status == k_status_waiting || status == k_status_working) return found->second;
    if (status == k_status_failed && !again) return found->second;
  }
  if (starting_.contains(key)) {
    return waiting_status();
  }
  starting_.insert(key);
  return Start(*this, key);
}

void PrepareStatusMap::set_step(std::string_view key, std::string_view step) {
  change(key, [step](PrepareStatus& entry) { entry.step = std::string(step); });
}

void PrepareStatusMap::set_percent(std::string_view key, std::uint32_t percent) {
  change(key, [percent](PrepareStatus& entry) { entry.percent = percent; });
}

std::optional<PrepareStatus> PrepareStatusMap::lookup(std::string_view key) const {
  const std::lock_guard lock(mutex_);
  const auto found = entries_.find(std::string(key));
  if (found == entries_.end()) return std::nullopt;
  return found->second;
}

void PrepareStatusMap::replace(std::string_view key, PrepareStatus status) {
  const std::lock_guard lock(mutex_);
  entries_.insert_or_assign(std::string(key), std::move(status));
}

bool PrepareStatusMap::any_working() const {
  const std::lock_guard lock(mutex_);
  for (const auto& [key, entry] : entries_) {
    if (entry.status == k_status_working) return true;
  }
  return false;
}

bool PrepareStatusMap::any_pending() const {
  const std::lock_guard lock(mutex_);
  for (const auto& [key, entry] : entries_) {
    if (entry.status == k_status_working || entry.status == k_status_waiting) return true;
  }
  return false;
}

bool PrepareStatusMap::clear_unless_working() {
  const std::lock_guard lock(mutex_);
  for (const auto& [key, entry] : entries_) {
    if (entry.status == k_status_working) return false;
  }
  // Waiting entries go too, but `starting_` is kept, so a mark still held can store its entry
  // afterwards.
  entries_.clear();
  return true;
}

PrepareStatus& PrepareStatusMap::job_status_entry(std::string_view key) {
  return entries_.try_emplace(std::string(key)).first->second;
}

PrepareStatusMap& prepare_status_map() {
  static PrepareStatusMap map;
  return map;
}

}  // namespace montaro::media
