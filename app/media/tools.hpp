#pragma once
// Where the encoder and prober are found. Nothing is cached: tools installed, removed or moved
// count from the next call. The program search path is never used.

#include <filesystem>
#include <optional>

namespace montaro::media {

// True when the folder holds both tools as files (links followed, not directories); a failure
// to read an entry counts as false.
bool has_ffmpeg_tools(const std::filesystem::path& folder);

// The folder of the player library, from `MONTARO_MPV_DIR` (when set and not empty), else the
// running program's folder joined with "mpv"; none when neither holds the library as a file.
std::optional<std::filesystem::path> find_mpv_dir();

// The tool folder, as an absolute path: `MONTARO_FFMPEG_DIR` (when set and not empty; empty never
// means the current folder), else the player's folder, else the system's bin folder; the first
// that holds both tools. None when no candidate does.
std::optional<std::filesystem::path> find_ffmpeg_dir();

// The system's media reader (its prober, needing no tool folder), as an absolute path; none only
// when a test took it away.
std::optional<std::filesystem::path> system_prober();

// The tool's full path in a tool folder.
std::filesystem::path ffmpeg_program(const std::filesystem::path& folder);
std::filesystem::path ffprobe_program(const std::filesystem::path& folder);

}  // namespace montaro::media
