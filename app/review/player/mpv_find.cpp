// Where the player library is looked for. Nothing is kept: each search looks again.

#include <cstdlib>
#include <system_error>

#include "app/review/player/mpv_api.hpp"
#include "platform/platform.hpp"

namespace montaro::review::player {
namespace {

namespace fs = std::filesystem;

bool holds_mpv(const fs::path& folder) {
  std::error_code failed;
  return fs::status(folder / k_mpv_library_file, failed).type() == fs::file_type::regular;
}

}  // namespace

MpvPlaces mpv_places(core::App* app) {
  MpvPlaces places;
  if (const char* set = std::getenv("MONTARO_MPV_DIR"); set != nullptr && *set != '\0')
    places.folders.emplace_back(set);
  const auto program = platform::running_program();
  if (program && program->has_parent_path()) {
    const fs::path folder = program->parent_path();
    // The resource folder is the one the installed icons come from, beside the program's bin.
    if (app != nullptr)
      places.folders.push_back(folder.parent_path() / "share" / "montaro" / "mpv");
    places.folders.push_back(folder / "mpv");
  }
#ifdef MONTARO_MPV_DEV_DIR
  places.folders.push_back(fs::path(MONTARO_MPV_DEV_DIR) / "mpv");
#endif
  // A test hides the system's copy by setting this empty.
  if (const char* system = std::getenv(k_system_mpv_variable); system != nullptr && *system == '\0')
    places.system = false;
  return places;
}

std::optional<MpvSource> find_mpv_dir(const MpvPlaces& places) {
  for (const fs::path& folder : places.folders)
    if (holds_mpv(folder)) return MpvSource{folder};
  if (places.system) return MpvSource{std::nullopt};
  return std::nullopt;
}

std::optional<MpvSource> find_mpv_dir(core::App* app) { return find_mpv_dir(mpv_places(app)); }

}  // namespace montaro::review::player
