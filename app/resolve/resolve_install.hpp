#pragma once
// Where DaVinci Resolve is installed on this PC, its version, starting it and handing it a file,
// the folders that take Fusion templates, Fusion macros and LUTs, and the demo mode that points
// those folders elsewhere and never starts Resolve. Each call reads the environment and the disk
// afresh; nothing is kept, so any thread may call.
//
// Variables of the application count as set when present and not empty; MONTARO_RESOLVE_VERSION
// also has to be valid UTF-8. The others are paths, taken as they are.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace montaro::resolve {

// Resolve's default places on Windows, in their forms on this system.
// Program Files\Blackmagic Design\DaVinci Resolve\Resolve.exe
inline constexpr std::string_view k_default_program = "/opt/resolve/bin/resolve";
// APPDATA\Blackmagic Design\DaVinci Resolve\Support: this folder in the per-user data folder.
inline constexpr std::string_view k_support_in_data_folder = "DaVinciResolve";
// PROGRAMDATA\Blackmagic Design\DaVinci Resolve\Support\LUT
inline constexpr std::string_view k_default_lut_folder = "/opt/resolve/LUT";

// The outcome of a start request.
enum class ResolveLaunch {
  started,          // Resolve wasn't running and its program was started
  already_running,  // a Resolve process was found; nothing was started
  demo,             // demo mode; nothing was started
  not_found,        // no program path, or starting the program failed
};

// The JSON word of a launch: "started", "alreadyRunning", "demo", "notFound".
std::string_view launch_word(ResolveLaunch launch);

// Demo mode: MONTARO_RESOLVE_SUPPORT, MONTARO_RESOLVE_LUT or MONTARO_RESOLVE_PREFS is set.
bool resolve_stand_in();

// MONTARO_RESOLVE_EXE when set, whether or not the file exists; else the default program when it
// is a regular file.
std::optional<std::filesystem::path> resolve_exe_path();

// MONTARO_RESOLVE_VERSION when set, also in demo mode; none in demo mode; else the file version of
// the program's Windows version resource, which a Linux build doesn't have.
std::optional<std::string> resolve_version();

// Starts the program with no arguments unless demo mode is on, Resolve runs or there is no
// program. The program outlives Montaro; nothing waits for it.
ResolveLaunch start_resolve();

// Hands the file to the desktop to open with the program registered for its type: true once
// handed over, false in demo mode (nothing is done). An opener that reports failure within a few
// seconds is an error, so that "no program opens this file" is told rather than lost.
base::Result<bool> open_with_resolve(const std::filesystem::path& file);

// The kinds of things installed into Resolve's support folders.
enum class SupportFolder {
  fusion_templates,
  fusion_macros,
  luts,
};

// Where a thing of the kind is installed: for LUTs the LUT folder (MONTARO_RESOLVE_LUT, else the
// default) joined with "Montaro", when the LUT folder exists; for Fusion templates and macros the
// Support folder (MONTARO_RESOLVE_SUPPORT, else the default) joined with "Fusion" and "Templates"
// or "Macros", when its "Fusion" folder exists. The last folder need not exist.
std::optional<std::filesystem::path> resolve_support_folder(SupportFolder kind);

}  // namespace montaro::resolve
