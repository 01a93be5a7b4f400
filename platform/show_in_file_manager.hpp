#pragma once
// Showing one local file selected in its folder, in the desktop's file manager.

#include <filesystem>

#include "base/error.hpp"

namespace montaro::platform {

// Asks the session's file manager to show the file selected; when none owns that service or the
// request fails, opens the file's folder in the desktop's app for folders instead. Returns once
// one of them has the request, without waiting for a window; its errors are the folder opener's
// (`OpenAppError`). Blocking: run it on the blocking pool.
base::Status show_in_file_manager(const std::filesystem::path& file);

}  // namespace montaro::platform
