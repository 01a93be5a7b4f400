#pragma once
// The desktop's own metadata of a folder (GVfs's "metadata::" attributes), which file managers
// read for a folder's custom icon. Nothing is written into the folder itself. Without the GVfs
// metadata daemon on the session bus the desktop keeps no such metadata and every call says so.
// Blocking: run these on the blocking pool.

#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

#include "base/error.hpp"
#include "base/error_domain.hpp"

namespace montaro::platform {

enum class FolderMetadataError {
  not_supported = 1,  // this session keeps no metadata (no GVfs metadata daemon)
  failed,             // the desktop refused or could not answer; its reason is the text
};

const base::ErrorDomain& folder_metadata_domain();
inline std::error_code make_error_code(FolderMetadataError e) {
  return {static_cast<int>(e), folder_metadata_domain()};
}

// True when this session can keep metadata for the folder.
bool folder_metadata_available(const std::filesystem::path& folder);

// The values of those keys (names after "metadata::") the folder has, read without following a
// link.
base::Result<std::map<std::string, std::string>> read_folder_metadata(
    const std::filesystem::path& folder, const std::vector<std::string>& keys);

// Sets one text value; never through a link.
base::Status write_folder_metadata(const std::filesystem::path& folder, const std::string& key,
                                   const std::string& value);

// Removes one key; a key that isn't there is no error.
base::Status remove_folder_metadata(const std::filesystem::path& folder, const std::string& key);

}  // namespace montaro::platform

template <>
struct std::is_error_code_enum<montaro::platform::FolderMetadataError> : std::true_type {};
