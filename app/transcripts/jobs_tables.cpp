#include "app/transcripts/jobs_tables.hpp"

#include <algorithm>
#include <utility>

#include "json/writer.hpp"

namespace montaro::transcripts {

void TranscriptKeyList::add(std::string key) {
  std::lock_guard lock(mutex_);
  keys_.push_back(std::move(key));
}

bool TranscriptKeyList::contains(std::string_view key) const {
  std::lock_guard lock(mutex_);
  return std::find(keys_.begin(), keys_.end(), key) != keys_.end();
}

void TranscriptKeyList::remove_all(std::string_view key) {
  std::lock_guard lock(mutex_);
  std::erase(keys_, key);
}

void emit_transcript_changed(core::EventSink& events, std::string_view key) {
  (void)events.emit("transcript-changed", json::quote(key));
}

}  // namespace montaro::transcripts
