// The desktop's default app through GIO: the content type guessed from the name (or the folder
// type), its default application from the MIME associations (mimeapps.list, the .desktop files),
// launched with the one file.
#include "platform/open_with_app.hpp"

#include <fcntl.h>
#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

#include <string>

#include "base/unique_fd.hpp"
#include "platform/linux/gio_handles.hpp"

namespace montaro::platform {

namespace {

base::Status launch_default_app(const char* type, const std::filesystem::path& path) {
  gio::Object<GAppInfo> app(g_app_info_get_default_for_type(type, FALSE));
  if (!app)
    return base::fail(base::Error("no app set for " + std::string(type), OpenAppError::no_app));

  gio::Object<GFile> file(g_file_new_for_path(path.c_str()));
  gio::Text uri(g_file_get_uri(file.get()));
  GList uris{};
  uris.data = uri.get();
  GError* error = nullptr;
  bool launched = false;
  if (G_IS_DESKTOP_APP_INFO(app.get())) {
    // The app's streams are /dev/null, not ours: what it prints is its own, and it may name the
    // file.
    const base::UniqueFd null_fd(::open("/dev/null", O_RDWR | O_CLOEXEC));
    if (!null_fd)
      return base::fail(base::Error("/dev/null can't be opened", OpenAppError::not_started));
    launched = g_desktop_app_info_launch_uris_as_manager_with_fds(
        G_DESKTOP_APP_INFO(app.get()), &uris, nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
        nullptr, nullptr, null_fd.get(), null_fd.get(), null_fd.get(), &error);
  } else {
    launched = g_app_info_launch_uris(app.get(), &uris, nullptr, &error);
  }
  if (!launched)
    return base::fail(base::Error(gio::take_message(error), OpenAppError::not_started));
  return {};
}

}  // namespace

base::Status open_with_default_app(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  // No data is handed over: only the name decides the kind.
  gio::Text type(g_content_type_guess(name.c_str(), nullptr, 0, nullptr));
  if (!type) return base::fail(base::Error("no content type", OpenAppError::no_app));
  return launch_default_app(type.get(), path);
}

base::Status open_folder_in_default_app(const std::filesystem::path& folder) {
  return launch_default_app("inode/directory", folder);
}

}  // namespace montaro::platform
