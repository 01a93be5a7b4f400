#pragma once
// Semantic versions ("1.2.3", "1.2.3-beta.2+build.5") and their order: numbers compared as
// numbers, a pre-release below its release, build metadata ignored.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace montaro::updater {

struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // its dot-separated identifiers; empty for a release
};

// None for anything that isn't one: leading zeros, empty identifiers, other characters.
std::optional<SemVer> parse_semver(std::string_view text);

std::strong_ordering compare(const SemVer& a, const SemVer& b);

}  // namespace montaro::updater
