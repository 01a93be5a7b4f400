#pragma once
// Probing a media file. The prober runs as a child with a time limit, may open local files of
// the allowed containers only (a clip from another PC may be a playlist that points elsewhere),
// and its answer is read as probe_output.hpp says. The system's media reader of this PC is the
// system's prober in a child too, so a file from another PC is never demuxed inside the program.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/media/child_run.hpp"
#include "app/media/probe.hpp"
#include "base/error.hpp"
#include "base/timers.hpp"

namespace montaro::core {
class App;
}
namespace montaro::runtime {
class Runtime;
}

namespace montaro::media {

// How long a probe may take before its program is killed.
inline constexpr std::chrono::milliseconds k_probe_time_limit = std::chrono::seconds(30);
// The most of an answer read; a longer one is not understood.
inline constexpr std::size_t k_max_probe_answer = 8 << 20;

// The prober's arguments for `file`, made absolute: the allow lists, then the request.
std::vector<std::string> ffprobe_arguments(const std::filesystem::path& file);

// Blocking: runs the prober `program` (a full path) on `file`. Fails with "FFmpeg didn't start:
// {}", "FFmpeg can't read this file: {}" (the first line it printed on standard error, also
// "it gave no answer in time" when stopped) or "FFmpeg's answer about this file wasn't
// understood.".
base::Result<Probe> probe_with_program(const std::filesystem::path& program,
                                       const std::filesystem::path& file, const RunStop& stop);

// Blocking: the system's media reader on `file` (the system's prober, whatever the tool folder).
base::Result<Probe> probe_with_media_foundation(const std::filesystem::path& file,
                                                const RunStop& stop);
// The same on the blocking pool, within `limit` on `timers`.
boost::asio::awaitable<base::Result<Probe>> probe_with_media_foundation(
    runtime::Runtime& runtime, base::Timers& timers, std::filesystem::path file,
    std::chrono::milliseconds limit = k_probe_time_limit);

// The tool folder's prober on `file`, within `limit`; killed when the caller drops the probe.
boost::asio::awaitable<base::Result<Probe>> run_ffprobe(runtime::Runtime& runtime,
                                                        base::Timers& timers,
                                                        std::filesystem::path folder,
                                                        std::filesystem::path file,
                                                        std::chrono::milliseconds limit);
// The same on the application's runtime and timers, within k_probe_time_limit.
boost::asio::awaitable<base::Result<Probe>> run_ffprobe(core::App& app,
                                                        std::filesystem::path folder,
                                                        std::filesystem::path file);

// The tool folder's prober when there is a tool folder (its error gives none), else the system's
// media reader; never an error.
boost::asio::awaitable<std::optional<Probe>> probe_clip(core::App& app,
                                                        std::filesystem::path file);

}  // namespace montaro::media
