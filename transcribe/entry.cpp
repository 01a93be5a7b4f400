/*
 * Picks the process's role from its arguments: naming the device, transcribing here, or
 * supervising another copy of the program. Failures in the last two paths shown here go out as
 * error events with exit code 1.
 */
#include "transcribe/entry.hpp"

#include <csignal>
#include <filesystem>
#include <system_error>

#include "transcribe/events.hpp"
#include "transcribe/run.hpp"
#include "transcribe/supervisor.hpp"

namespace montaro::transcribe {

int run_entry(const Arguments& arguments, const SpeechBackend& backend) {
  // A closed reader must show as a failed write (exit code 3), not as a signal.
  std::signal(SIGPIPE, SIG_IGN);
  if (has_argument(arguments, "--probe")) {
    emit_event(probe_line(backend.device_name()));
    return 0;
  }
  if (has_argument(arguments, "--worker") || option_value(arguments, "--timing")) {
    if (auto s = run_transcription(arguments, backend); !s) {
      emit_event(error_line(s.error().full_text()));
      return 1;
    }
    return 0;
  }
  std::error_code ec;
  // The link names the running binary itself, whatever argv[0], the working directory or PATH say.
  const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) {
    emit_event(error_line(ec.message() + " (os error " + std::to_string(ec.value()) + ")"));
    return 1;
  }
  return supervise(arguments, program.string());
}

}  // namespace montaro::transcribe
