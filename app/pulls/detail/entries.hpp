#pragma once
// Whether anything stands at a path, a link included; one that can't be looked at may still be
// there.

#include <filesystem>
#include <system_error>

namespace montaro::pulls::detail {

inline bool exists_as_entry(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::symlink_status(path, error).type() != std::filesystem::file_type::not_found;
}

}  // namespace montaro::pulls::detail
