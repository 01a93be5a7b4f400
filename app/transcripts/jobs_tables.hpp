#pragma once
// The transcripts' process-wide request tables: the requests with their live records, the queue
// of keys waiting for a run, the lists of media keys whose run is to stop because another PC's
// transcript arrived and whose transcript is being published; and the event that one key's
// record changed. Each table has its own plain mutex, held only for the one step of each call,
// so a caller never holds one while waiting, starting a task or taking another table's lock.

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/event_sink.hpp"
#include "app/server/ids.hpp"
#include "app/transcripts/transcript_record.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::transcripts {

// Where a request's result is shared and another PC's transcript is looked for.
struct TranscriptShare {
  server::WorkspaceId workspace;
  std::optional<std::string> project;  // the workspace project the clip belongs to
};

// A list of media keys. A key may be in it more than once; `remove_all` takes every occurrence.
class TranscriptKeyList {
 public:
  void add(std::string key);
  // Adds the key unless it is there, under one hold of the lock; true when added.
  bool add_if_absent(std::string key);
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

// One requested transcription.
struct TranscriptJob {
  Transcript transcript;       // what the page sees; its key is the media key
  std::filesystem::path path;  // the media file on this PC to transcribe
  std::optional<TranscriptShare> share;
  bool again = false;  // no other PC's transcript is looked for or taken before the run
};

// "looking", "waiting" or "working": a request that can be neither forgotten nor cleared.
bool transcript_active(TranscriptStatus status);

// The requests by media key. A finished job stays, "done" or "failed", until it is removed.
class TranscriptJobs {
 public:
  std::optional<TranscriptJob> copy(std::string_view key) const;
  // Puts the job under its record's key, replacing any job there.
  void put(TranscriptJob job);
  // Changes the key's job under the lock; false, and nothing done, when there is none.
  bool update(std::string_view key, const std::function<void(TranscriptJob&)>& change);
  // Removes the key's job unless it is active; false, and the job kept, when it is.
  bool remove_unless_active(std::string_view key);
  // Removes every job that is not active.
  void remove_finished();

 private:
  mutable std::mutex mutex_;
  std::map<std::string, TranscriptJob, std::less<>> jobs_;
};

// The keys waiting for a run, first in first out.
class TranscriptQueue {
 public:
  void push_back(std::string key);
  std::optional<std::string> pop_front();
  bool empty() const;

 private:
  mutable std::mutex mutex_;
  std::deque<std::string> keys_;
};

// Everything the transcripts keep in memory for one application, made on first use.
struct TranscriptTables : TranscriptKeyLists {
  TranscriptJobs jobs;
  TranscriptQueue queue;
  std::atomic<bool> queue_running{false};  // a queue task runs
  // The GPU build failed before telling its device once: this process uses the CPU build only.
  std::atomic<bool> gpu_worker_failed{false};
};

TranscriptTables& transcript_tables(core::AppState& state);

// Tells every window that the record of `key` changed; the payload is the key as a JSON string.
// A window that could not be told is no failure of the change itself.
void emit_transcript_changed(core::EventSink& events, std::string_view key);
// Tells every window that the model download or the kept transcripts changed: no payload.
void emit_transcripts_changed(core::EventSink& events);

}  // namespace montaro::transcripts
