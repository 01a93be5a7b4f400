#pragma once
// Copying a downloaded artifact into Resolve's folder for its kind: under a temporary name, checked
// against its SHA-256, then given its name without ever replacing what stands there. Blocking; run
// it on the blocking pool. Every failure is one sentence for the user and leaves the folder as it
// was (bar a created last folder level).

#include <filesystem>
#include <functional>
#include <string>

#include "base/error.hpp"

namespace montaro::assets::artifacts {

struct InstallOrder {
  std::filesystem::path source;  // this PC's copy; never followed when it is a link
  std::filesystem::path folder;  // created with its parents when missing
  std::string name;              // one component, the installed file's name
  std::string sha256;            // the catalog's digest; empty: the source's, taken before copying
  // Tests: runs once the copy passed its check, before the name is looked at again, so that a
  // file can appear there meanwhile.
  std::function<void()> before_placing;
};

// The temporary name's suffix beside the file's name.
inline constexpr std::string_view k_partial_suffix = ".montaro-partial";

// The installed file's full path.
base::Result<std::filesystem::path> install_copy(const InstallOrder& order);

}  // namespace montaro::assets::artifacts
