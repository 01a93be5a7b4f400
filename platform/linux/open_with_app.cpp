// The desktop's default app through GIO: the content type guessed from the name, its default
// application from the MIME associations (mimeapps.list, the .desktop files), launched with the
// one file.
#include "platform/open_with_app.hpp"

#include <gio/gio.h>

#include <memory>
#include <string>

namespace montaro::platform {

namespace {

struct GFreeText {
  void operator()(gchar* text) const { g_free(text); }
};
struct GUnrefObject {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GUnrefObject>;

}  // namespace

base::Status open_with_default_app(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  // No data is handed over: only the name decides the kind.
  std::unique_ptr<gchar, GFreeText> type(g_content_type_guess(name.c_str(), nullptr, 0, nullptr));
  if (!type) return base::fail(base::Error("no content type", OpenAppError::no_app));
  GObjectPtr<GAppInfo> app(g_app_info_get_default_for_type(type.get(), FALSE));
  if (!app)
    return base::fail(
        base::Error("no app set for " + std::string(type.get()), OpenAppError::no_app));

  GObjectPtr<GFile> file(g_file_new_for_path(path.c_str()));
  GList files{};
  files.data = file.get();
  GError* error = nullptr;
  if (!g_app_info_launch(app.get(), &files, nullptr, &error)) {
    std::string reason = error != nullptr ? error->message : "no reason given";
    if (error != nullptr) g_error_free(error);
    return base::fail(base::Error(std::move(reason), OpenAppError::not_started));
  }
  return {};
}

}  // namespace montaro::platform
