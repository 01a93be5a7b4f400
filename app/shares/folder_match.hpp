#pragma once
// The reply of pointing a shared folder at a folder that already exists on this PC: how much of
// the share's list was found there, the links re-made, and how Resolve's projects followed.

#include <cstdint>
#include <string>
#include <vector>

namespace montaro::shares {

struct RelinkSummary {
  std::uint64_t projects = 0;       // library projects now using the new place
  std::vector<std::string> stuck;   // one text per project left as it was
};

struct FolderMatch {
  std::uint64_t matched = 0;  // same size and SHA-256
  std::uint64_t total = 0;    // files of the share's list
  std::uint64_t differ = 0;   // same size, but the SHA-256 differs, can't be made or isn't listed
  std::uint64_t links = 0;    // folder links re-made into the chosen folder
  RelinkSummary resolve;
};

// {"matched":…,"total":…,"differ":…,"links":…,"resolve":{"projects":…,"stuck":[…]}}
std::string write_folder_match(const FolderMatch& match);

}  // namespace montaro::shares
