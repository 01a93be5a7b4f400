/*
 * Keeps a transcription going when the process doing it dies. supervise starts a worker child, and
 * read_lines splits its output into lines for handle_line, which forwards events and notes
 * progress, done and error in ChildRun. When a child fails without an error message, the next one
 * starts from the last reported progress with token timing and a limit one millisecond later. If
 * that retry gets further, a normal child carries on from there; if it fails too, the run ends.
 * Supervision carries state across children, while ChildRun starts afresh with each.
 */
#include "transcribe/supervisor.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <string_view>

#include "base/utf8.hpp"
#include "json/parse.hpp"
#include "platform/process.hpp"
#include "transcribe/events.hpp"
#include "transcribe/text.hpp"

namespace montaro::transcribe {
namespace {

constexpr std::size_t k_read_buffer = 8192;

int fail_with(std::string_view message) {
  emit_event(error_line(message));
  return 1;
}

// What one child run left behind.
struct ChildRun {
  std::optional<std::string> saved_message;
  bool done_seen = false;
  // supervise sets this to the child's start, so a child that dies before reporting progress is
  // retried from the same place.
  std::int64_t progress_ms = 0;
};

struct Supervision {
  bool retry = false;
  // Later children may send info again; only the first such line is forwarded in the whole run.
  bool info_forwarded = false;
};

// JSON integers come as signed or unsigned; an unsigned one above the int64 maximum, or a value of
// another kind, gives none rather than wrapping to a negative number.
std::optional<std::int64_t> signed_integer(const json::Value& value) {
  if (value.kind() == json::Value::Kind::integer) return value.as_int();
  if (value.kind() == json::Value::Kind::unsigned_integer &&
      value.as_uint() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    return static_cast<std::int64_t>(value.as_uint());
  }
  return std::nullopt;
}

void handle_line(std::string_view line, Supervision& sup, ChildRun& child) {
  auto parsed = json::parse(line);
  if (!parsed) return;  // not one JSON value: dropped
  const json::Value& value = *parsed;
  // The last of repeated keys counts, as the line is written again.
  const json::Value* type = nullptr;
  const json::Value* message = nullptr;
  const json::Value* done_ms = nullptr;
  if (value.is_object()) {
    for (const auto& m : value.members()) {
      if (m.key == "type") type = &m.value;
      if (m.key == "message") message = &m.value;
      if (m.key == "doneMs") done_ms = &m.value;
    }
  }
  // An event without a string type can't be sorted, but it is still valid JSON, so it is passed
  // on.
  if (!type || !type->is_string()) {
    emit_event(normalised_line(value));
    return;
  }
  const std::string& kind = type->as_string();
  if (kind == "info") {
    if (sup.info_forwarded) return;
    sup.info_forwarded = true;
  } else if (kind == "done") {
    // Noted even on a retry, where the line itself is held back: a retry covers one chunk, so its
    // done doesn't end the run.
    child.done_seen = true;
    if (sup.retry) return;
  } else if (kind == "error") {
    // Held back, because supervise decides after the child has ended whether to print it. A later
    // error replaces an earlier one, and one without a string message clears it.
    child.saved_message =
        message && message->is_string() ? std::optional(message->as_string()) : std::nullopt;
    return;
  } else if (kind == "progress") {
    if (const auto ms = done_ms ? signed_integer(*done_ms) : std::nullopt) child.progress_ms = *ms;
  }
  emit_event(normalised_line(value));
}

// Reads the child's lines until its output ends; an error text when reading fails.
std::optional<std::string> read_lines(int fd, Supervision& sup, ChildRun& child) {
  // Holds an unfinished line between reads: after "ab\ncd", "ab" is handled and "cd" waits for the
  // next read.
  std::string pending;
  char buffer[k_read_buffer];
  auto take_line = [&](std::string line) -> std::optional<std::string> {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!base::valid_utf8(line)) return "stream did not contain valid UTF-8";
    handle_line(line, sup, child);
    return std::nullopt;
  };
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0)
      return std::string(std::strerror(errno)) + " (os error " + std::to_string(errno) + ")";
    if (n == 0) break;
    pending.append(buffer, static_cast<std::size_t>(n));
    std::size_t from = 0;
    for (std::size_t at; (at = pending.find('\n', from)) != std::string::npos; from = at + 1) {
      if (auto failed = take_line(pending.substr(from, at - from))) return failed;
    }
    pending.erase(0, from);
  }
  // The last line may lack its newline.
  if (!pending.empty()) return take_line(std::move(pending));
  return std::nullopt;
}

}  // namespace

Arguments base_child_arguments(const Arguments& arguments) {
  Arguments base;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (arguments[i] == "--start-ms" || arguments[i] == "--limit-ms") {
      // The argument after the option is skipped unseen, whatever it is; when the option comes
      // last, the loop simply ends.
      ++i;  // and its value
      continue;
    }
    base.push_back(arguments[i]);
  }
  return base;
}

Arguments child_arguments(const Arguments& base, std::int64_t start_ms, bool retry,
                          std::optional<std::int64_t> limit_ms) {
  // Our own options first: a value-less option at the end of the caller's list (`... --vad`) must
  // stay without a value in the child, not take "--worker" as its value.
  Arguments args{"--worker", "--start-ms", std::to_string(start_ms)};
  if (retry) {
    // One millisecond on, saturated: a start at the very end of the range must not overflow.
    const std::int64_t limit =
        start_ms == std::numeric_limits<std::int64_t>::max() ? start_ms : start_ms + 1;
    args.insert(args.end(), {"--timing", "tokens", "--limit-ms", std::to_string(limit)});
  } else if (limit_ms) {
    args.insert(args.end(), {"--limit-ms", std::to_string(*limit_ms)});
  }
  args.insert(args.end(), base.begin(), base.end());
  return args;
}

std::string exit_status_text(const platform::ExitStatus& status) {
  if (status.signal) {
    const char* name = sigabbrev_np(*status.signal);
    return "signal " + std::to_string(*status.signal) + " (" +
           (name ? "SIG" + std::string(name) : std::string("unknown")) + ")";
  }
  const auto code = static_cast<std::uint32_t>(status.code.value_or(0));
  // Codes with the top bit set are shown in hex: -1 gives 0xffffffff.
  if (code & 0x8000'0000U) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "%x", code);
    return std::string("exit code: 0x") + hex;
  }
  return "exit code: " + std::to_string(code);
}

int supervise(const Arguments& arguments, const std::string& program) {
  const Arguments base = base_child_arguments(arguments);
  std::int64_t start_ms = signed_option(arguments, "--start-ms").value_or(0);
  const std::optional<std::int64_t> limit_ms = signed_option(arguments, "--limit-ms");
  Supervision sup;
  for (;;) {
    auto started = platform::start_process({
        .program = program,
        .arguments = child_arguments(base, start_ms, sup.retry, limit_ms),
        .input = platform::Stdio::inherit,
        .output = platform::Stdio::pipe,
        .error = platform::Stdio::null,
        .kill_with_parent = true,
    });
    if (!started) {
      return fail_with("the transcription worker didn't start: " + started.error().full_text());
    }
    platform::ChildProcess& process = *started;
    if (!process.stdout_pipe()) return fail_with("no output");
    ChildRun child{std::nullopt, false, start_ms};
    if (auto failed = read_lines(process.stdout_pipe().get(), sup, child)) {
      // The child must not run on unread; killing it is all the clean-up there is.
      (void)process.kill();
      return fail_with(*failed);
    }
    process.stdout_pipe().reset();
    auto status = process.wait();
    if (!status) return fail_with(status.error().full_text());
    // A clean exit without a done line counts as a failure, as does done followed by a non-zero
    // exit.
    const bool ok = status->success() && child.done_seen;
    if (!sup.retry) {
      if (ok) return 0;
      // A child that explained its failure isn't retried.
      if (child.saved_message) return fail_with(*child.saved_message);
      sup.retry = true;
      start_ms = child.progress_ms;
      continue;
    }
    if (!ok) {
      if (child.saved_message) return fail_with(*child.saved_message);
      return fail_with("transcribing stopped at " + std::to_string(child.progress_ms / 1000) +
                       " s (" + exit_status_text(*status) + ")");
    }
    // After a good retry from 120000, progress of 240000 starts a normal child there, while 120000
    // or less ends the run. The retry's own done line was held back, so one without a language is
    // sent here.
    if (child.progress_ms <= start_ms || (limit_ms && child.progress_ms >= *limit_ms)) {
      emit_event(done_line(std::nullopt));
      return 0;
    }
    sup.retry = false;
    start_ms = child.progress_ms;
  }
}

}  // namespace montaro::transcribe
