#pragma once
// Opening one local file in the program this PC's desktop has set for its kind of file. The kind
// comes from the file's name alone, never from its bytes, so a shared file can't pass itself off
// as another kind by what it holds.

#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace montaro::platform {

inline constexpr std::string_view k_no_app_for_kind =
    "This PC has no app set for this kind of file. Use Show in File Manager instead.";

// Starts the default app with the file as its one argument and returns without waiting for it;
// no shell and no opener program stand between. Blocking: run it on the blocking pool. Errors:
// k_no_app_for_kind, or "This PC couldn't open it (…)." with the desktop's reason.
base::Status open_with_default_app(const std::filesystem::path& path);

}  // namespace montaro::platform
