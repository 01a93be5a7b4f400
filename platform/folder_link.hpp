#pragma once
// Folder links (symbolic links on this system) and renames that never replace what stands at the
// new name. Paths are taken literally; errors carry the system's text and its code.

#include <filesystem>
#include <optional>

#include "base/error.hpp"

namespace montaro::platform {

// A link at `link` leading to `target`; fails with EEXIST when anything stands at `link`.
base::Status create_link(const std::filesystem::path& link, const std::filesystem::path& target);

// Points the link at `link` to `target` in one step (a new link beside it, renamed over it), so
// the place never stands empty. Fails without a change when `link` is not a link.
base::Status replace_link(const std::filesystem::path& link, const std::filesystem::path& target);

// The target of the link at `path` as written in it; none when `path` is no link (or missing).
base::Result<std::optional<std::filesystem::path>> link_target(const std::filesystem::path& path);

// Renames a file or folder; fails with EEXIST when `to` exists, even an empty folder, and with
// EXDEV when the two lie on different file systems.
base::Status rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace montaro::platform
