#pragma once
// Whether DaVinci Resolve runs on this PC, so that nothing moves files its projects may be using.

#include <string_view>
#include <vector>

namespace montaro::resolve {

// Resolve's process on this system is "resolve"; "Resolve.exe" is its Windows program's name,
// which a Windows build run through a compatibility layer shows, so either one counts.
inline constexpr std::string_view k_resolve_process_names[] = {"resolve", "Resolve.exe"};

// The names looked for: MONTARO_RESOLVE_PROCESS when set and not empty (valid UTF-8), else the
// names above.
std::vector<std::string_view> resolve_process_names();

// Same length in bytes and equal but for the case of ASCII letters: no trimming, no path.
bool process_name_matches(std::string_view running, std::string_view wanted);

// True when a running process has one of the names; false also when the process list can't be
// read.
bool resolve_running();

}  // namespace montaro::resolve
