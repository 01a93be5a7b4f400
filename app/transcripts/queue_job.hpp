#pragma once
// One queued transcription: the worker build picked (GPU first, the CPU build after the GPU
// build failed before telling its device), the voice-activity model fetched quietly when
// missing, the run watched for a teammate's transcript, and its end written into the key's
// record, the cache, the device setting and the workspace.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/transcripts/model_files.hpp"

namespace montaro::core {
class App;
}

namespace montaro::transcripts {

inline constexpr std::string_view k_no_worker =
    "Montaro's transcription helper isn't in this build.";

// The quiet fetch of the voice-activity model gives up this soon without a network, so the
// queue is not held for the host's usual connect time-out.
inline constexpr std::chrono::milliseconds k_quiet_fetch_connect_timeout{5'000};

// The model host for the quiet fetch: the one in force, its connect time-out cut to the short one.
ModelHost quiet_fetch_host();

// Must run on a strand: the job's watch shares it.
boost::asio::awaitable<void> transcribe_job(core::App& app, std::string key,
                                            std::filesystem::path path);

}  // namespace montaro::transcripts
