#pragma once
// Transcription runs one job at a time in the whole application: the queue of keys, the one task
// that takes them, the job that picks the worker build and the models and runs the worker, and
// the look for another PC's transcript before a key is queued.

#include <filesystem>
#include <optional>
#include <string>

#include "app/transcripts/jobs_tables.hpp"

namespace montaro::core {
class App;
}

namespace montaro::transcripts {

// Makes sure a queue task runs; two callers never start two. Call after putting a key in the
// queue, with the queue's lock released.
void start_transcript_queue(core::App& app);
// Starts the detached look for another PC's transcript of a new "looking" job; the key is queued
// only when none is taken.
void start_look_then_queue(core::App& app, std::string key, TranscriptShare share);
// The worker program of the CPU build or the GPU build, or none.
std::optional<std::filesystem::path> find_worker_exe(core::App& app, bool cpu);

}  // namespace montaro::transcripts
