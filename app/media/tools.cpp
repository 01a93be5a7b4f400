/*
 * Searches candidate folders for the encoder and prober in a fixed order and takes the first that
 * passes has_ffmpeg_tools. The environment and the file system are asked anew on each call. Values
 * from the environment pass through named_path, so such a folder is either absolute or absent.
 * find_ffmpeg_dir leans on find_mpv_dir, which picks its one folder by the player library alone.
 */
#include "app/media/tools.hpp"

#include <cstdlib>
#include <string>
#include <system_error>

#include "app/media/tool_table.hpp"
#include "platform/platform.hpp"

namespace montaro::media {
namespace {

namespace fs = std::filesystem;

// The error_code form of fs::status reports a failure instead of throwing, and it follows links,
// so a dangling link counts as not there.
bool is_file(const fs::path& path) {
  std::error_code ec;
  const fs::file_status status = fs::status(path, ec);
  return !ec && fs::exists(status) && !fs::is_directory(status);
}

// A folder or program named by the environment: none when unset or empty, made absolute so that a
// tool is always started by a full path.
std::optional<fs::path> named_path(const char* variable) {
  const char* value = std::getenv(variable);
  if (value == nullptr || *value == '\0') return std::nullopt;
  std::error_code ec;
  fs::path folder = fs::absolute(fs::path(value), ec);
  if (ec) return std::nullopt;
  return folder;
}

std::optional<fs::path> program_folder() {
  const auto self = platform::running_program();
  if (!self) return std::nullopt;
  return self->parent_path();
}

// The system's bin folder, unless a test has named another or emptied it.
std::optional<fs::path> system_folder() {
  // Unset and empty differ here: unset gives the default folder, while empty reaches named_path,
  // which answers none and so drops the candidate.
  const char* value = std::getenv(k_system_bin_variable);
  if (value == nullptr) return fs::path(k_system_bin_folder);
  return named_path(k_system_bin_variable);
}

}  // namespace

bool has_ffmpeg_tools(const fs::path& folder) {
  return is_file(ffmpeg_program(folder)) && is_file(ffprobe_program(folder));
}

std::optional<fs::path> find_mpv_dir() {
  if (auto named = named_path("MONTARO_MPV_DIR")) {
    // A named folder without the library doesn't end the search; the folder beside the program is
    // still tried.
    if (is_file(*named / k_player_library)) return named;
  }
  if (auto own = program_folder()) {
    const fs::path beside = *own / "mpv";
    if (is_file(beside / k_player_library)) return beside;
  }
  return std::nullopt;
}

std::optional<fs::path> find_ffmpeg_dir() {
  if (auto named = named_path("MONTARO_FFMPEG_DIR"); named && has_ffmpeg_tools(*named)) {
    return named;
  }
  // Only the folder find_mpv_dir settled on is checked. If it has the library but not both tools,
  // the search goes on to the system's folder.
  if (auto player = find_mpv_dir(); player && has_ffmpeg_tools(*player)) return player;
  if (auto system = system_folder(); system && has_ffmpeg_tools(*system)) return system;
  return std::nullopt;
}

std::optional<fs::path> system_prober() {
  if (std::getenv(k_system_prober_variable) == nullptr) return fs::path(k_system_prober);
  return named_path(k_system_prober_variable);
}

fs::path ffmpeg_program(const fs::path& folder) { return folder / k_ffmpeg_name; }
fs::path ffprobe_program(const fs::path& folder) { return folder / k_ffprobe_name; }

}  // namespace montaro::media
