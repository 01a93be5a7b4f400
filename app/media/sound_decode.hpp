#pragma once
// Several encoder runs at once, each on a thread of the blocking pool, awaited together: the
// per-track decodes of the waveforms. The first failure kills the runs still going, and the
// answer comes once every child has ended, so none outlives the step.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <string>
#include <vector>

#include "app/media/ffmpeg_run.hpp"
#include "base/error.hpp"

namespace montaro::runtime {
class Runtime;
}

namespace montaro::media {

// Every run's standard output in the order given, or the failure text of the first run that
// failed. Dropping the awaiting coroutine, or the runtime's stop, kills them all.
boost::asio::awaitable<base::Result<std::vector<std::string>>> run_ffmpeg_together(
    runtime::Runtime& runtime, std::vector<FfmpegRun> runs);

}  // namespace montaro::media
