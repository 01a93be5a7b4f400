// Loading the player library at run time, once per process.

#include <dlfcn.h>

#include <mutex>

#include "app/review/player/mpv_api.hpp"
#include "base/utf8.hpp"

namespace montaro::review::player {
namespace {

std::string loader_text() {
  const char* text = dlerror();
  return text == nullptr ? std::string("unknown failure")
                         : base::lossy_utf8(text, base::Lossy::each_maximal_part);
}

template <class F>
bool resolve(void* module, const char* name, F& into) {
  void* address = dlsym(module, name);
  if (address == nullptr) return false;
  into = reinterpret_cast<F>(address);
  return true;
}

}  // namespace

base::Result<MpvApi> load_mpv_now(const MpvPlaces& places) {
  const std::optional<MpvSource> source = find_mpv_dir(places);
  if (!source) return base::fail(std::string(k_mpv_not_installed));
  const std::string file = source->folder ? (*source->folder / k_mpv_library_file).string()
                                          : std::string(k_mpv_library_file);
  // RTLD_LOCAL keeps its symbols to this table; the module is never closed, also not after a
  // missing entry point, since a half-used library may still hold threads of its own.
  void* module = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module == nullptr) {
    const std::string why = loader_text();
    // Not even the system has it: the same as no copy of our own.
    if (!source->folder) return base::fail(std::string(k_mpv_not_installed));
    return base::fail("libmpv didn't load: " + why);
  }
  MpvApi api{};
  // In table order, stopping at the first that is missing.
  std::optional<std::string> missing;
  const auto entry = [&](const char* name, auto& into) {
    if (!missing && !resolve(module, name, into)) missing = std::string("libmpv has no ") + name;
  };
  entry("mpv_create", api.create);
  entry("mpv_initialize", api.initialize);
  entry("mpv_set_option_string", api.set_option_string);
  entry("mpv_command", api.command);
  entry("mpv_set_property_string", api.set_property_string);
  entry("mpv_get_property_string", api.get_property_string);
  entry("mpv_free", api.free);
  entry("mpv_observe_property", api.observe_property);
  entry("mpv_wait_event", api.wait_event);
  entry("mpv_wakeup", api.wakeup);
  entry("mpv_terminate_destroy", api.terminate_destroy);
  entry("mpv_error_string", api.error_string);
  if (missing) return base::fail(std::move(*missing));
  unsigned long (*version)() = nullptr;
  if (resolve(module, "mpv_client_api_version", version)) api.client_api_version = version();
  return api;
}

base::Result<MpvApi> load_mpv(core::App* app) {
  // Concurrent first callers: one runs the loader, the others wait for its outcome.
  static std::once_flag once;
  static std::optional<base::Result<MpvApi>> outcome;
  std::call_once(once, [&] { outcome.emplace(load_mpv_now(mpv_places(app))); });
  return *outcome;
}

}  // namespace montaro::review::player
