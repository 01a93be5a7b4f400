// Placeholder until the lookups land: transcripts count as off.
#include "app/transcripts/transcript_lookups.hpp"

namespace montaro::transcripts {

Transcript transcript_state(core::App&, const std::filesystem::path&, const std::string& key,
                            std::optional<TranscriptShare>, bool) {
  Transcript off;
  off.key = key;
  off.status = TranscriptStatus::off;
  return off;
}

base::Status forget_transcript(core::AppState&, const std::string&) { return {}; }

bool transcripts_ready(core::AppState&) { return false; }

}  // namespace montaro::transcripts
