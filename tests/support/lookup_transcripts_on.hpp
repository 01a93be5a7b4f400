#pragma once
// Transcripts switched on as a finished model download leaves them: the setting "on" and a speech
// model file in place (its bytes are never read by the lookups); and the work behind the lookups
// held, for tests of what the lookups themselves leave in the tables.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/core/app_state.hpp"
#include "app/core/settings.hpp"
#include "app/transcripts/jobs_tables.hpp"
#include "app/transcripts/model_files.hpp"
#include "app/transcripts/queue_hooks.hpp"
#include "app/transcripts/transcript_cache.hpp"
#include "app/transcripts/transcript_record.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::test {

inline void set_transcripts_setting(core::AppState& state, const std::string& value) {
  auto db = state.lock_database();
  ASSERT_TRUE(core::write_setting(*db, "transcripts", value));
}

inline void put_speech_model(core::AppState& state) {
  put_file(transcripts::speech_model_path(state.data_folder()), "model");
}

inline void turn_transcripts_on(core::AppState& state) {
  set_transcripts_setting(state, "on");
  put_speech_model(state);
}

// While it lives, a queue task counts as running, so queued keys stay in the queue, and a look
// for a teammate's transcript takes one at once without touching the record, so a "looking"
// request stays so and is never queued: no worker runs behind the test's back.
class HeldTranscriptWork {
 public:
  explicit HeldTranscriptWork(core::AppState& state) {
    transcripts::transcript_tables(state).queue_running = true;
    transcripts::QueueHooks hooks;
    hooks.adopt = [](core::App&, std::string,
                     transcripts::TranscriptShare) -> boost::asio::awaitable<bool> {
      co_return true;
    };
    transcripts::set_queue_hooks_for_tests(std::move(hooks));
  }
  ~HeldTranscriptWork() { transcripts::reset_queue_hooks_for_tests(); }
  HeldTranscriptWork(const HeldTranscriptWork&) = delete;
  HeldTranscriptWork& operator=(const HeldTranscriptWork&) = delete;
};

// A finished transcript of `key` as the cache keeps it, shared in the given workspaces.
inline transcripts::Transcript kept_transcript(const std::string& key,
                                               std::vector<std::int64_t> shared_in = {}) {
  transcripts::Transcript t;
  t.key = key;
  t.status = transcripts::TranscriptStatus::done;
  t.version = transcripts::k_transcript_version;
  t.segments.push_back({0, 900, " Kept", {}});
  t.done_ms = 900;
  t.duration_ms = 900;
  t.shared_in = std::move(shared_in);
  return t;
}

inline void keep_transcript(core::AppState& state, const transcripts::Transcript& t) {
  transcripts::write_cached_transcript(state.data_folder(), t);
  ASSERT_TRUE(transcripts::read_cached_transcript(state.data_folder(), t.key).has_value());
}

}  // namespace montaro::test
