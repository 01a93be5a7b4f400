// Placeholder until the queue lands: nothing runs.
#include "app/transcripts/transcript_queue.hpp"

namespace montaro::transcripts {

void start_transcript_queue(core::App&) {}

void start_look_then_queue(core::App&, std::string, TranscriptShare) {}

std::optional<std::filesystem::path> find_worker_exe(core::App&, bool) { return std::nullopt; }

}  // namespace montaro::transcripts
