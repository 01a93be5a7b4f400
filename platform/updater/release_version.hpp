#pragma once
// A release's version, as the update host's list and the signed release both give it: a semantic
// version ("1.2.3", "1.2.3-beta.2+build.5"), numbers compared as numbers, a pre-release below its
// release, build metadata ignored.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace montaro::platform::updater {

struct ReleaseVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // its dot-separated identifiers; empty for a release

  std::string text() const;  // without build metadata
  friend std::strong_ordering operator<=>(const ReleaseVersion& a, const ReleaseVersion& b);
  friend bool operator==(const ReleaseVersion& a, const ReleaseVersion& b) {
    return (a <=> b) == 0;
  }
};

// None for anything that isn't one: leading zeros, empty identifiers, other characters.
std::optional<ReleaseVersion> parse_release_version(std::string_view text);

}  // namespace montaro::platform::updater
