/*
 * Turns a job's encoder arguments into one child run, and the way that run ended into text. The
 * blocking function checks and extends the inputs, puts the fixed head in front, and gives
 * run_child a callback that sorts standard-error lines into progress and messages. The message
 * kept for a failure is a local of that call, so concurrent runs share no state here. The
 * awaitable overloads move the request into a job for the blocking pool and add no rules of their
 * own.
 */
#include "app/media/ffmpeg_run.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "app/core/app.hpp"
#include "app/media/detail/stoppable_run.hpp"
#include "app/media/tool_table.hpp"
#include "app/media/tools.hpp"
#include "base/utf8.hpp"

namespace montaro::media {
namespace {

namespace fs = std::filesystem;

bool key_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// One optional "+" and digits that fit 64 bits.
std::optional<std::uint64_t> progress_value(std::string_view text) {
  // Only one sign is dropped, so "++15" still fails the digit test below.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) {
        return c >= '0' && c <= '9';
      })) {
    return std::nullopt;
  }
  // With digits alone left, the failure to catch here is overflow: 18446744073709551616 is one
  // past the largest 64-bit value and gives none.
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

// Progress goes to pipe 2, the same stream as the messages, which leaves standard output free for
// captured data; is_progress_line is what parts the two again.
std::vector<std::string> ffmpeg_head() {
  return {"-hide_banner", "-nostats", "-v", "error", "-progress", "pipe:2", "-y"};
}

base::Result<std::vector<std::string>> guard_inputs(std::vector<std::string> args) {
  std::vector<std::string> guarded;
  // Each input adds four arguments, so this covers two inputs; more of them only cost a
  // reallocation.
  guarded.reserve(args.size() + 8);
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-i") {
      // The end is tested first, so a trailing "-i" is refused without reading past the vector.
      // "-clip.mov" and "concat:/a|/b" are relative as paths, so they are refused as well.
      if (i + 1 == args.size() || !fs::path(args[i + 1]).is_absolute()) {
        return base::fail("an input of the encoder isn't an absolute path");
      }
      guarded.insert(guarded.end(), {"-protocol_whitelist", std::string(k_protocol_allow_list),
                                     "-format_whitelist", format_allow_list()});
    }
    guarded.push_back(std::move(args[i]));
  }
  return guarded;
}

bool is_progress_line(std::string_view line) {
  const std::size_t equals = line.find('=');
  if (equals == std::string_view::npos) return false;
  const std::string_view key = line.substr(0, equals);
  // An empty key passes, because all_of is true for an empty range.
  return std::all_of(key.begin(), key.end(), key_char);
}

std::optional<std::uint32_t> progress_percent(std::string_view line, std::uint64_t duration_ms) {
  if (!is_progress_line(line)) return std::nullopt;
  const std::size_t equals = line.find('=');
  if (line.substr(0, equals) != "out_time_us") return std::nullopt;
  const auto value = progress_value(line.substr(equals + 1));
  if (!value || duration_ms == 0) return std::nullopt;
  // Whole milliseconds first, then the scale; below 2^64 / 1000 the product can't wrap.
  const std::uint64_t percent = (*value / 1000) * 100 / duration_ms;
  // For a length of 3000 ms, 2999999 gives 2999 * 100 / 3000 = 99, and 9000000 gives 300, cut to
  // 99. The cut is made in 64 bits, before the cast, so a huge quotient can't wrap to a small
  // percent.
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(percent, 99));
}

base::Result<std::string> run_ffmpeg_blocking(const FfmpegRun& run, const RunStop& stop) {
  auto guarded = guard_inputs(run.args);
  if (!guarded) return base::fail("FFmpeg didn't start: " + guarded.error().full_text());
  std::vector<std::string> arguments = ffmpeg_head();
  arguments.insert(arguments.end(), std::make_move_iterator(guarded->begin()),
                   std::make_move_iterator(guarded->end()));
  // Only the last message line is ever told.
  std::optional<std::string> last_message;
  ChildRequest request{
      .program = ffmpeg_program(run.folder),
      .arguments = std::move(arguments),
      .capture_stdout = run.capture_stdout,
      .stdout_cap = k_max_captured_output,
      .on_line =
          [&](std::string_view line) {
            if (!is_progress_line(line)) {
              // The line is only a view, so its bytes are copied; each message replaces the one
              // before.
              last_message.emplace(line);
              return;
            }
            if (auto percent = progress_percent(line, run.duration_ms); percent && run.on_progress) {
              run.on_progress(*percent);
            }
          },
  };
  auto ran = run_child(request, stop);
  if (!ran) return base::fail("FFmpeg didn't start: " + ran.error().full_text());
  switch (ran->end) {
    case ChildEnd::stopped:
      return base::fail("FFmpeg stopped: the run was given up");
    case ChildEnd::too_much:
      return base::fail("FFmpeg stopped: it wrote more than a run may");
    case ChildEnd::unwaited:
      return base::fail(std::move(ran->wait_error));
    case ChildEnd::exited:
      break;
  }
  // Messages of a run that succeeds are dropped: warnings alone don't make it fail.
  if (!ran->status.success()) {
    if (!last_message) return base::fail("FFmpeg stopped: no reason given");
    const std::string text = base::lossy_utf8(*last_message, base::Lossy::each_maximal_part);
    return base::fail("FFmpeg stopped: " + std::string(base::trim_white_space(text)));
  }
  return std::move(ran->out);
}

boost::asio::awaitable<base::Result<std::string>> run_ffmpeg(runtime::Runtime& runtime,
                                                             FfmpegRun run) {
  // The job owns the request instead of referring to this coroutine's frame, which may be dropped
  // while the pool still works.
  std::function<base::Result<std::string>(const RunStop&)> job =
      [run = std::move(run)](const RunStop& stop) { return run_ffmpeg_blocking(run, stop); };
  auto running = detail::run_stoppable(runtime, std::nullopt, std::move(job));
  co_return co_await std::move(running);
}

boost::asio::awaitable<base::Result<std::string>> run_ffmpeg(core::App& app, FfmpegRun run) {
  auto running = run_ffmpeg(app.runtime(), std::move(run));
  co_return co_await std::move(running);
}

}  // namespace montaro::media
