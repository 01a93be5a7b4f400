#pragma once
// Words the flag answers share: a count of flags, and a recording's name as the user sees it.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/utf8.hpp"

namespace montaro::obs {

// "1 flag", "3 flags".
inline std::string flag_count_phrase(std::uint32_t count) {
  return count == 1 ? std::string("1 flag") : std::to_string(count) + " flags";
}

// The file's last component, or the whole text when it has none.
inline std::string recording_name(std::string_view file) {
  std::string name = base::path_text(std::filesystem::path(file).filename().native());
  return name.empty() ? base::path_text(file) : name;
}

}  // namespace montaro::obs
