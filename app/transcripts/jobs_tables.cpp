/*
 * Keeps transcript requests in memory as key lists, jobs by media key and a first-in-first-out
 * queue, and sends the two change events. Each table method holds that table's own mutex for its
 * whole body, so no other thread can slip in between a check and the change that depends on it.
 * Jobs are handed out as copies, and a stored job is changed through a callback that runs under
 * the lock.
 */
#include "app/transcripts/jobs_tables.hpp"

#include <algorithm>
#include <utility>

#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "json/writer.hpp"

namespace montaro::transcripts {

void TranscriptKeyList::add(std::string key) {
  std::lock_guard lock(mutex_);
  keys_.push_back(std::move(key));
}

bool TranscriptKeyList::add_if_absent(std::string key) {
  std::lock_guard lock(mutex_);
  if (std::find(keys_.begin(), keys_.end(), key) != keys_.end()) return false;
  keys_.push_back(std::move(key));
  return true;
}

bool TranscriptKeyList::contains(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return std::find(keys_.begin(), keys_.end(), key) != keys_.end();
}

void TranscriptKeyList::remove_all(std::string_view key) {
  std::lock_guard lock(mutex_);
  std::erase(keys_, key);
}

bool transcript_active(TranscriptStatus status) {
  return status == TranscriptStatus::looking || status == TranscriptStatus::waiting ||
         status == TranscriptStatus::working;
}

std::optional<TranscriptJob> TranscriptJobs::copy(std::string_view key) const {
  std::lock_guard lock(mutex_);
  auto found = jobs_.find(key);
  if (found == jobs_.end()) return std::nullopt;
  return found->second;
}

void TranscriptJobs::put(TranscriptJob job) {
  std::lock_guard lock(mutex_);
  // Copied, not moved, out of the job: the job goes into the map in the next step and its record
  // must still hold its key.
  std::string key = job.transcript.key;
  jobs_.insert_or_assign(std::move(key), std::move(job));
}

bool TranscriptJobs::update(std::string_view key,
                            const std::function<void(TranscriptJob&)>& change) {
  std::lock_guard lock(mutex_);
  auto found = jobs_.find(key);
  if (found == jobs_.end()) return false;
  // Runs with the mutex held, and that mutex isn't recursive, so the callback must not call back
  // into this table.
  change(found->second);
  return true;
}

bool TranscriptJobs::remove_unless_active(std::string_view key) {
  std::lock_guard lock(mutex_);
  auto found = jobs_.find(key);
  // A missing key counts as removed; only an active job answers false.
  if (found == jobs_.end()) return true;
  if (transcript_active(found->second.transcript.status)) return false;
  jobs_.erase(found);
  return true;
}

void TranscriptJobs::remove_finished() {
  std::lock_guard lock(mutex_);
  std::erase_if(
      jobs_, [](const auto& entry) { return !transcript_active(entry.second.transcript.status); });
}

void TranscriptQueue::push_back(std::string key) {
  std::lock_guard lock(mutex_);
  keys_.push_back(std::move(key));
}

std::optional<std::string> TranscriptQueue::pop_front() {
  std::lock_guard lock(mutex_);
  if (keys_.empty()) return std::nullopt;
  // Moved out first, because the pop destroys the element.
  std::string key = std::move(keys_.front());
  keys_.pop_front();
  return key;
}

bool TranscriptQueue::empty() const {
  // Another thread may change the queue as soon as the lock is released, so a caller that wants a
  // key should go by what `pop_front` returns.
  std::lock_guard lock(mutex_);
  return keys_.empty();
}

TranscriptTables& transcript_tables(core::AppState& state) {
  return state.services().layer_state.get<TranscriptTables>();
}

void emit_transcript_changed(core::EventSink& events, std::string_view key) {
  (void)events.emit("transcript-changed", json::quote(key));
}

void emit_transcripts_changed(core::EventSink& events) {
  (void)events.emit("transcripts-changed", "null");
}

}  // namespace montaro::transcripts
