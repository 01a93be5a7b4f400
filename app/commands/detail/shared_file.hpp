#pragma once
// A file of a workspace's shared folder as the page names it (workspace, announcement, path), and
// this PC's copy of it; and a local file the review window asks for.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/shares/announcement.hpp"
#include "base/error.hpp"
#include "json/records.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::commands::detail {

inline constexpr std::string_view k_not_in_folder = "That file is no longer in the folder.";
inline constexpr std::string_view k_not_here_yet = "It is not on this PC yet. Download it first.";

// One file of a workspace's shared folder, named as the folder's announcement lists it.
struct SharedFileArgs {
  std::int64_t workspace = 0;
  std::string doc;
  std::string path;
};
constexpr auto json_record(const SharedFileArgs*) {
  using A = SharedFileArgs;
  return json::record<A>("SharedFileArgs", json::field("workspace", &A::workspace),
                         json::field("doc", &A::doc), json::field("path", &A::path));
}

// A file on this PC that the review window reads, by its full local path.
struct ReviewFileArgs {
  std::string file;
};
constexpr auto json_record(const ReviewFileArgs*) {
  return json::record<ReviewFileArgs>("ReviewFileArgs", json::field("file", &ReviewFileArgs::file));
}

// Whether the name says sound or video, decided before any service is asked.
bool sound_or_video(std::string_view path);

// The file's announcement, its catalog entry and this PC's copy of it.
struct SharedFileHere {
  shares::ShareAnnouncement announcement;
  shares::CatalogItem item;
  std::filesystem::path file;
};

// This PC's copy of the catalog entry whose path is exactly the one asked for: no case folding
// and no other separator, so the page names the one file the announcement lists. The
// announcement lookup's own failure is answered unchanged.
base::Result<SharedFileHere> shared_file_here(core::AppState& state, const SharedFileArgs& args);

}  // namespace montaro::commands::detail
