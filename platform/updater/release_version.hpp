#pragma once
// A release's version: three decimal numbers "major.minor.patch", compared as numbers.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace montaro::platform::updater {

struct ReleaseVersion {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;

  auto operator<=>(const ReleaseVersion&) const = default;
  std::string text() const;
};

// None unless the text is exactly three numbers joined by ".", each without a sign, a leading
// zero (but "0" itself) or more than nine digits: one text per version.
std::optional<ReleaseVersion> parse_release_version(std::string_view text);

}  // namespace montaro::platform::updater
