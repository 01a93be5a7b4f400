#pragma once
// Pairs of a place on this PC and the form a project that leaves this PC writes it in, and the
// rewrite of one media path by them.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace montaro::resolve_files {

struct PlacePair {
  std::string local;     // a folder or a file of this PC
  std::string portable;  // the same place as a project that leaves this PC writes it
  bool operator==(const PlacePair&) const = default;
};

// The portable place with a rest below it: the rest's parts joined with "\".
std::string portable_below(std::string_view portable, std::string_view rest);

// The path as a project that leaves this PC writes it: the first pair whose local place is the
// path or a folder holding it (the rules of places::same_path) gives its portable form, the rest
// below it joined on; none when no pair holds the path.
std::optional<std::string> portable_media_path(const std::vector<PlacePair>& pairs,
                                               std::string_view path);

}  // namespace montaro::resolve_files
