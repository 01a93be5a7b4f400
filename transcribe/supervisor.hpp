#pragma once
// Runs the transcription in a child copy of the program and forwards its lines; a child that dies
// costs one chunk, which is run again once with token timestamps.

#include <cstdint>
#include <optional>
#include <string>

#include "transcribe/options.hpp"

namespace montaro::platform {
struct ExitStatus;
}

namespace montaro::transcribe {

// The caller's arguments the child gets: everything after the program path except each
// "--start-ms" and "--limit-ms" with the argument after it.
Arguments base_child_arguments(const Arguments& arguments);
// "--worker", the child's start and limit (token timing on a retry), then the base list: the
// options before it count first, and its last option keeps having no value when it had none.
Arguments child_arguments(const Arguments& base, std::int64_t start_ms, bool retry,
                          std::optional<std::int64_t> limit_ms);

// "exit code: 3", or "signal 11 (SIGSEGV)" for a child a signal ended.
std::string exit_status_text(const platform::ExitStatus& status);

// Supervises children started from the program file; answers the process's exit code.
int supervise(const Arguments& arguments, const std::string& program);

}  // namespace montaro::transcribe
