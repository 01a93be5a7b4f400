#pragma once
// The clips of a Resolve project that are files of the workspace's shared folders: read from the
// project's database (opened read-only, as a file from another PC is) and matched against the
// shared folders' file lists. Blocking.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/resolve_files/share_places.hpp"
#include "base/error.hpp"

namespace montaro::checkout {

// Each media pool clip's path on this PC by its Sm2MpMedia_id, from its picture's record, else
// its sound's. Empty for a project without a media pool. One unreadable record fails it all.
base::Result<std::map<std::string, std::string>> project_clip_paths(
    const std::filesystem::path& project_folder);

struct ProjectClip {
  std::string media_id;
  std::string share_doc_id;
  std::string share_path;  // as the share lists it, "/" between parts
  std::string local_path;  // as the project writes it
};

// The clips that are listed files of a share place, in media id order: the first place whose
// folder on this PC holds the clip and whose list has its path (ASCII letters in any case).
std::vector<ProjectClip> match_project_clips(const std::map<std::string, std::string>& paths,
                                             const std::vector<resolve_files::SharePlace>& places);

}  // namespace montaro::checkout
