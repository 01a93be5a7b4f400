#pragma once
// The whole binding to the player library (libmpv): where it is, loading it once per process
// without linking it, its entry points in one table, and thin wrappers that turn its failures
// into the program's texts. The player and the sound mix call the library only through these.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace montaro::core {
class App;
}

namespace montaro::review::player {

inline constexpr std::string_view k_mpv_library_file = "libmpv.so.2";
inline constexpr std::string_view k_mpv_not_installed =
    "The player (libmpv) isn't installed with this copy of Montaro.";
inline constexpr std::string_view k_zero_byte = "text with a zero byte";
// Set empty, the system's copy is left out of the places (for tests of a copy without a player).
inline constexpr const char* k_system_mpv_variable = "MONTARO_TEST_SYSTEM_MPV";

struct mpv_handle;  // the library's client handle, never looked into
struct MpvEvent {   // the leading field of the library's event; the rest is read by its users
  int event_id;
};

// One address per entry point, in the order they are looked up.
struct MpvApi {
  mpv_handle* (*create)();
  int (*initialize)(mpv_handle*);
  int (*set_option_string)(mpv_handle*, const char*, const char*);
  int (*command)(mpv_handle*, const char**);
  int (*set_property_string)(mpv_handle*, const char*, const char*);
  char* (*get_property_string)(mpv_handle*, const char*);
  void (*free)(void*);
  int (*observe_property)(mpv_handle*, std::uint64_t, const char*, int);
  MpvEvent* (*wait_event)(mpv_handle*, double);
  void (*wakeup)(mpv_handle*);
  void (*terminate_destroy)(mpv_handle*);
  const char* (*error_string)(int);
  // The library's client API version (major << 16 | minor); 0 when it doesn't tell.
  unsigned long client_api_version = 0;
};

// Where the library may be, in the order they are tried. A folder candidate counts when it holds
// the library file as a regular file (links followed).
struct MpvPlaces {
  std::vector<std::filesystem::path> folders;
  // Last, the system's copy found by the dynamic loader's own search.
  bool system = true;
};

// The places of this process: `MONTARO_MPV_DIR` (set and not empty), the resource folder's
// and the program folder's `mpv` (the resource folder only with an application), the
// development folder in development builds, then the system's library.
MpvPlaces mpv_places(core::App* app);

// Where the library is: a folder holding it, or the system's copy (no folder).
struct MpvSource {
  std::optional<std::filesystem::path> folder;
};
std::optional<MpvSource> find_mpv_dir(const MpvPlaces& places);
std::optional<MpvSource> find_mpv_dir(core::App* app);

// Loads and resolves now, without the once-only rule; the module is never unloaded.
base::Result<MpvApi> load_mpv_now(const MpvPlaces& places);

// The first call in the process searches and loads (with that caller's application); every
// later call gives the stored outcome, success or failure.
base::Result<MpvApi> load_mpv(core::App* app);

base::Result<std::string> to_c_text(std::string_view text);
base::Status set_mpv_property(const MpvApi& api, mpv_handle* handle, std::string_view name,
                              std::string_view value);
// `words` holds the command's name first; never empty.
base::Status run_mpv_command(const MpvApi& api, mpv_handle* handle,
                             const std::vector<std::string>& words);

}  // namespace montaro::review::player
