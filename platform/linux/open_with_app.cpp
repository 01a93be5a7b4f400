// The desktop's default app through GIO: the content type guessed from the name (or the folder
// type), its default application from the MIME associations (mimeapps.list, the .desktop files),
// launched with the one file.
#include "platform/open_with_app.hpp"

#include <gio/gio.h>

#include <string>

#include "platform/linux/gio_handles.hpp"

namespace montaro::platform {

namespace {

base::Status launch_default_app(const char* type, const std::filesystem::path& path) {
  gio::Object<GAppInfo> app(g_app_info_get_default_for_type(type, FALSE));
  if (!app)
    return base::fail(base::Error("no app set for " + std::string(type), OpenAppError::no_app));

  gio::Object<GFile> file(g_file_new_for_path(path.c_str()));
  GList files{};
  files.data = file.get();
  GError* error = nullptr;
  if (!g_app_info_launch(app.get(), &files, nullptr, &error))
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
