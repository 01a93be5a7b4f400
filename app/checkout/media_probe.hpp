#pragma once
// Reading a clip's frame rate on this PC. Two probes stand where Windows has two: the system's
// media reader, whose form here is the `ffprobe` program on the PATH (blocking, for the blocking
// pool), and the external encoder's prober in its tool folder (`MONTARO_FFMPEG_DIR`), awaited
// as a child. Both run the program as a real child with a time limit, let it open local files of
// the usual video containers only (a clip from another PC may be a playlist that points
// elsewhere), and read what it prints strictly (probe_output.hpp).

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

#include "app/checkout/probe_output.hpp"
#include "base/error.hpp"
#include "base/timers.hpp"
#include "base/unique_fd.hpp"

namespace montaro::core {
class App;
}
namespace montaro::runtime {
class Runtime;
}

namespace montaro::checkout {

// How long a probe may take before its program is killed.
inline constexpr std::chrono::milliseconds k_probe_time_limit = std::chrono::seconds(30);

// Tells a running probe, from any thread, to kill its program and give up.
class ProbeStop {
 public:
  ProbeStop();
  void stop() const;
  bool valid() const { return fd_.valid(); }
  // Readable once stopped; for the probe's wait.
  int fd() const { return fd_.get(); }

 private:
  base::UniqueFd fd_;
};

// Blocking: runs the prober `program` (a path, or a bare name looked up on the PATH) on `file`.
// Fails with "FFmpeg didn't start: {}", "FFmpeg can't read this file: {}" (also when stopped) or
// "FFmpeg's answer about this file wasn't understood.".
base::Result<Probe> probe_with_program(const std::filesystem::path& program,
                                       const std::filesystem::path& file, const ProbeStop& stop);

// Blocking: the system's reader of media files on this PC, the `ffprobe` of the PATH.
base::Result<Probe> probe_with_media_foundation(const std::filesystem::path& file,
                                                const ProbeStop& stop);

// The folder named by `MONTARO_FFMPEG_DIR` when it holds both "ffmpeg" and "ffprobe" as
// executable files; none otherwise.
std::optional<std::filesystem::path> find_ffmpeg_dir();

// A blocking probe run on the runtime's blocking pool, stopped when `limit` has passed on
// `timers`.
using ProbeJob = std::function<base::Result<Probe>(const ProbeStop&)>;
boost::asio::awaitable<base::Result<Probe>> probe_in_time(runtime::Runtime& runtime,
                                                          base::Timers& timers,
                                                          std::chrono::milliseconds limit,
                                                          ProbeJob job);

// The tool folder's "ffprobe" on `file`, within `limit`.
boost::asio::awaitable<base::Result<Probe>> run_ffprobe(runtime::Runtime& runtime,
                                                        base::Timers& timers,
                                                        std::filesystem::path folder,
                                                        std::filesystem::path file,
                                                        std::chrono::milliseconds limit);
// The same on the application's runtime and timers, within k_probe_time_limit.
boost::asio::awaitable<base::Result<Probe>> run_ffprobe(core::App& app,
                                                        std::filesystem::path folder,
                                                        std::filesystem::path file);

}  // namespace montaro::checkout
