#pragma once
// Opening one local file in the program this PC's desktop has set for its kind of file. The kind
// comes from the file's name alone, never from its bytes, so a shared file can't pass itself off
// as another kind by what it holds.

#include <filesystem>
#include <system_error>

#include "base/error.hpp"
#include "base/error_domain.hpp"

namespace montaro::platform {

enum class OpenAppError {
  no_app = 1,   // the desktop has no app set for the file's kind
  not_started,  // the app was found but could not be started; the desktop's reason is the text
};

const base::ErrorDomain& open_app_domain();
inline std::error_code make_error_code(OpenAppError e) {
  return {static_cast<int>(e), open_app_domain()};
}

// Starts the default app with the file as its one argument and returns without waiting for it;
// no shell and no opener program stand between. Blocking: run it on the blocking pool.
base::Status open_with_default_app(const std::filesystem::path& path);

// Starts the desktop's app for folders with the folder as its one argument, the same way.
base::Status open_folder_in_default_app(const std::filesystem::path& folder);

}  // namespace montaro::platform

template <>
struct std::is_error_code_enum<montaro::platform::OpenAppError> : std::true_type {};
