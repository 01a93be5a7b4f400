#pragma once
// The watch a running job keeps for a teammate's transcript of its clip: a look every 30 s, the
// next one 30 s after the last ended, until one is found, the workspace's document is gone, or
// the job stops the watch.

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <memory>
#include <string>

#include "app/transcripts/jobs_tables.hpp"

namespace montaro::core {
class App;
}

namespace montaro::transcripts {

inline constexpr std::chrono::milliseconds k_transcript_watch_every{30'000};

class TranscriptWatch;

// Starts the watch on the caller's executor, which must be a strand: the job stops it from the
// same strand, so a look that ends after the stop never marks the key.
std::shared_ptr<TranscriptWatch> start_transcript_watch(core::App& app, std::string key,
                                                        TranscriptShare share,
                                                        const boost::asio::any_io_executor& on);
// Ends the watch at once; a look under way is left to end and its answer dropped.
void stop_transcript_watch(TranscriptWatch& watch);

}  // namespace montaro::transcripts
