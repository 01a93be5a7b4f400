#pragma once
// The one way every encoder run goes: the fixed head of its command line, the allow lists before
// each input, progress turned into a whole percent, and the last message line as the reason of a
// failure. The child is killed when the caller drops the run.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/media/child_run.hpp"
#include "base/error.hpp"

namespace montaro::core {
class App;
}
namespace montaro::runtime {
class Runtime;
}

namespace montaro::media {

// The most standard output a run captures (about nine hours of the waveform decodes' sound).
inline constexpr std::size_t k_max_captured_output = 128u << 20;

struct FfmpegRun {
  std::filesystem::path folder;  // the tool folder
  std::vector<std::string> args;  // the job's own; every "-i" names an absolute path
  std::uint64_t duration_ms = 0;  // the input's length; 0 when unknown
  bool capture_stdout = false;
  // A whole percent, 0 to 99, from the thread that drives the run.
  std::function<void(std::uint32_t percent)> on_progress;
};

// The head every run starts with.
std::vector<std::string> ffmpeg_head();

// The job's arguments with the allow lists before every "-i"; an input that is not an absolute
// path is refused, so no name is ever read as an option or as another protocol.
base::Result<std::vector<std::string>> guard_inputs(std::vector<std::string> args);

// True for a line of the encoder's progress: the text before its first "=" holds only ASCII
// letters, digits and "_" (it may be empty). Every other line is a message.
bool is_progress_line(std::string_view line);
// The percent an "out_time_us" progress line stands for; none for other lines, odd values, or a
// length of 0.
std::optional<std::uint32_t> progress_percent(std::string_view line, std::uint64_t duration_ms);

// Blocking: the run itself. Standard output when captured (else empty), or "FFmpeg didn't start:
// {}", "FFmpeg stopped: {}" (the trimmed last message line, or "no reason given"), or the system's
// text alone when waiting fails.
base::Result<std::string> run_ffmpeg_blocking(const FfmpegRun& run, const RunStop& stop);

// The run on the runtime's blocking pool; killed when the awaiting coroutine is dropped.
boost::asio::awaitable<base::Result<std::string>> run_ffmpeg(runtime::Runtime& runtime,
                                                             FfmpegRun run);
boost::asio::awaitable<base::Result<std::string>> run_ffmpeg(core::App& app, FfmpegRun run);

}  // namespace montaro::media
