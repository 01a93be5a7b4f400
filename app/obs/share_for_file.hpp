#pragma once
// The shared folder of this PC that holds a local file, and the file's path inside it. Paths of
// this PC are compared as stored (case-sensitive), "/" is the separator, and a folder holds a file
// only at a component boundary.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace montaro::core {
class AppState;
}

namespace montaro::obs {

struct ShareFile {
  std::string path;  // inside the share, "/"-separated
  std::optional<std::string> project;
  std::int64_t share = 0;
  std::int64_t workspace = 0;
  bool operator==(const ShareFile&) const = default;
};

// Takes and releases the database lock itself, so the caller must not hold it. Among the shares
// with a workspace that hold the file, the one with the longest folder wins (the later id on a
// tie). A failed read of the shares counts as no share. Only an absolute, normalised file (no "."
// or ".." component) is ever held.
std::optional<ShareFile> share_for_file(core::AppState& state, std::string_view file);

// True for an absolute path without ".", ".." or empty components (a trailing "/" included): the
// only form of a path from OBS that reaches the tables.
bool is_clean_absolute_path(std::string_view path);

}  // namespace montaro::obs
