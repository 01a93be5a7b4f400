/*
 * Probes a media file by running a prober as a child and turning its JSON answer into a Probe, or
 * into a line of text that says why there is none. The blocking probe_with_program does this both
 * for the prober of an FFmpeg folder and for the system's own. The awaitable functions wrap it in
 * a job for the blocking pool with a time limit, and a limit that passes comes back as an ordinary
 * error. At the top, probe_clip picks the prober and reduces failures to an empty result.
 */
#include "app/media/ffprobe.hpp"

#include <exception>
#include <functional>
#include <string_view>
#include <system_error>

#include "app/core/app.hpp"
#include "app/media/detail/stoppable_run.hpp"
#include "app/media/probe_output.hpp"
#include "app/media/tool_table.hpp"
#include "app/media/tools.hpp"
#include "base/utf8.hpp"

namespace montaro::media {
namespace {

namespace fs = std::filesystem;

base::Failure<base::Error> cant_read(std::string_view why) {
  return base::fail("FFmpeg can't read this file: " + std::string(why));
}

base::Failure<base::Error> didnt_start(std::string_view why) {
  return base::fail("FFmpeg didn't start: " + std::string(why));
}

}  // namespace

// The file must stay the last argument, since probe_with_program checks it through back(). Made
// absolute, a name that begins with "-" can't be read as an option.
std::vector<std::string> ffprobe_arguments(const fs::path& file) {
  std::error_code ec;
  fs::path absolute = fs::absolute(file, ec);
  // The path is kept as given, and the caller's check then refuses it if it is relative.
  if (ec) absolute = file;
  return {"-v", "error", "-protocol_whitelist", std::string(k_protocol_allow_list),
          "-format_whitelist", format_allow_list(), "-print_format", "json", "-show_format",
          "-show_streams", absolute.string()};
}

base::Result<Probe> probe_with_program(const fs::path& program, const fs::path& file,
                                       const RunStop& stop) {
  // Only the first line of standard error is ever told.
  std::optional<std::string> first_line;
  ChildRequest request{
      .program = program,
      .arguments = ffprobe_arguments(file),
      .capture_stdout = true,
      .stdout_cap = k_max_probe_answer,
      .on_line =
          [&first_line](std::string_view line) {
            // Later lines are ignored, unlike in an encoder run, where the last message is the one
            // kept.
            if (!first_line) first_line.emplace(line);
          },
  };
  // Checked before the child is started, so a relative path costs no process.
  if (!fs::path(request.arguments.back()).is_absolute()) {
    return cant_read("its path can't be made absolute");
  }
  auto ran = run_child(request, stop);
  if (!ran) return didnt_start(ran.error().full_text());
  switch (ran->end) {
    case ChildEnd::stopped:
      // RunStop carries no reason, so a run ended because the runtime is stopping gets this text
      // as well.
      return cant_read("it gave no answer in time");
    case ChildEnd::too_much:
      // Output past the cap means the child was killed midway, so what was captured isn't parsed.
      return base::fail(std::string(k_answer_not_understood));
    case ChildEnd::unwaited:
      return didnt_start(ran->wait_error);
    case ChildEnd::exited:
      break;
  }
  if (!ran->status.success()) {
    // The line may hold bytes that aren't UTF-8, so it is converted before it goes into the error
    // text.
    const std::string line = base::lossy_utf8(first_line.value_or(""), base::Lossy::each_maximal_part);
    return cant_read(base::trim_white_space(line));
  }
  return probe_from_answer(ran->out);
}

base::Result<Probe> probe_with_media_foundation(const fs::path& file, const RunStop& stop) {
  const std::optional<fs::path> prober = system_prober();
  if (!prober) return didnt_start("this PC has no reader of media files");
  return probe_with_program(*prober, file, stop);
}

boost::asio::awaitable<base::Result<Probe>> probe_with_media_foundation(
    runtime::Runtime& runtime, base::Timers& timers, fs::path file,
    std::chrono::milliseconds limit) {
  // The job owns the path, because it runs on another thread and may outlast this coroutine's
  // frame.
  std::function<base::Result<Probe>(const RunStop&)> job = [file =
                                                                std::move(file)](const RunStop& stop) {
    return probe_with_media_foundation(file, stop);
  };
  auto probing = detail::run_stoppable(runtime, detail::TimeLimit{timers, limit}, std::move(job));
  co_return co_await std::move(probing);
}

boost::asio::awaitable<base::Result<Probe>> run_ffprobe(runtime::Runtime& runtime,
                                                        base::Timers& timers, fs::path folder,
                                                        fs::path file,
                                                        std::chrono::milliseconds limit) {
  // The program's path is worked out here, before the job is handed over, so the job needs only
  // the two finished paths.
  std::function<base::Result<Probe>(const RunStop&)> job =
      [program = ffprobe_program(folder), file = std::move(file)](const RunStop& stop) {
        return probe_with_program(program, file, stop);
      };
  auto probing = detail::run_stoppable(runtime, detail::TimeLimit{timers, limit}, std::move(job));
  co_return co_await std::move(probing);
}

boost::asio::awaitable<base::Result<Probe>> run_ffprobe(core::App& app, fs::path folder,
                                                        fs::path file) {
  auto probing = run_ffprobe(app.runtime(), app.timers(), std::move(folder), std::move(file),
                             k_probe_time_limit);
  co_return co_await std::move(probing);
}

boost::asio::awaitable<std::optional<Probe>> probe_clip(core::App& app, fs::path file) {
  // Two levels of failure: the optional stays empty if something was thrown, and holds a failed
  // Result if the probe itself failed.
  std::optional<base::Result<Probe>> probed;
  try {
    // The choice is made once. If the folder's prober fails, the system's isn't tried, and `file`
    // has been moved from by then.
    if (const std::optional<fs::path> folder = find_ffmpeg_dir()) {
      auto probing = run_ffprobe(app, *folder, std::move(file));
      probed.emplace(co_await std::move(probing));
    } else {
      auto probing = probe_with_media_foundation(app.runtime(), app.timers(), std::move(file));
      probed.emplace(co_await std::move(probing));
    }
  } catch (const std::exception&) {
    // A blocking task that failed only means no probe.
  }
  // The optional is tested first, as the Result inside may be looked at only when there is one.
  if (!probed || !*probed) co_return std::nullopt;
  co_return std::move(**probed);
}

}  // namespace montaro::media
