#pragma once
// What a clip's transcript is now: the record of its running or queued job, else the kept
// transcript, else, with transcripts on, a new request. Also forgetting a transcript so it can
// be made again, and whether transcripts are on.

#include <filesystem>
#include <optional>
#include <string>

#include "app/transcripts/jobs_tables.hpp"
#include "app/transcripts/transcript_record.hpp"
#include "base/error.hpp"

namespace montaro::core {
class App;
class AppState;
}  // namespace montaro::core

namespace montaro::transcripts {

inline constexpr std::string_view k_transcript_busy =
    "It's being transcribed right now: wait for it to finish.";

// Never fails. `path` is the file a new job's worker reads; `key` names the transcript. A share
// is kept only for a content key.
Transcript transcript_state(core::App& app, const std::filesystem::path& path,
                            const std::string& key, std::optional<TranscriptShare> share,
                            bool again);
// Fails while the key's job is active, or when the kept file can't be deleted.
base::Status forget_transcript(core::AppState& state, const std::string& key);
// The setting "transcripts" is "on" and the speech model file is there.
bool transcripts_ready(core::AppState& state);

}  // namespace montaro::transcripts
