#pragma once
// The transcripts' process-wide request tables that need no transcript record: the lists of
// media keys whose run is to stop because another PC's transcript arrived, and whose transcript
// is being published; and the event that one key's record changed.

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/event_sink.hpp"
#include "app/server/ids.hpp"

namespace montaro::transcripts {

// Where a request's result is shared and another PC's transcript is looked for.
struct TranscriptShare {
  server::WorkspaceId workspace;
  std::optional<std::string> project;  // the workspace project the clip belongs to
};

// A list of media keys behind its own plain mutex, held only for the one step of each call, so a
// caller never holds it while waiting, starting a task or taking another table's lock. A key may
// be in it more than once; `remove_all` takes every occurrence.
class TranscriptKeyList {
 public:
  void add(std::string key);
  bool contains(std::string_view key) const;
  void remove_all(std::string_view key);

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> keys_;
};

// The process's lists, empty at start-up and never stored.
struct TranscriptKeyLists {
  TranscriptKeyList found_elsewhere;         // runs to stop: a teammate's transcript arrived
  TranscriptKeyList transcripts_publishing;  // keys whose publish task runs now
};

// Tells every window that the record of `key` changed; the payload is the key as a JSON string.
// A window that could not be told is no failure of the change itself.
void emit_transcript_changed(core::EventSink& events, std::string_view key);

}  // namespace montaro::transcripts
