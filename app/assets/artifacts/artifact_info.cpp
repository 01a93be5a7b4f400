#include "app/assets/artifacts/artifact_info.hpp"

#include <sys/stat.h>

#include <filesystem>

#include "app/assets/artifacts/artifact_kinds.hpp"
#include "app/project_folders/digest_cache.hpp"
#include "base/ascii.hpp"

namespace montaro::assets::artifacts {
namespace {

namespace fs = std::filesystem;

// The copy that would stand in the folder under the entry's file name, compared with the entry.
std::string_view install_state(const fs::path& folder, const shares::CatalogItem& entry) {
  const fs::path copy = folder / installed_name(entry.path);
  struct stat info {};
  if (::stat(copy.c_str(), &info) != 0) return "none";
  // Only a regular file is read: a folder never matches, and a pipe would never end.
  if (!S_ISREG(info.st_mode)) return "different";
  if (static_cast<std::uint64_t>(info.st_size) != entry.size) return "different";
  const project_folders::FileStamp stamp{static_cast<std::uint64_t>(info.st_size),
                                         info.st_mtim.tv_sec, info.st_mtim.tv_nsec};
  const auto digest = project_folders::cached_file_sha256(copy, stamp);
  if (!digest) return "different";
  if (entry.sha256.empty()) return "installed";
  // Another PC may write its digests in capitals; the digest is the same.
  return base::same_ignoring_ascii_case(*digest, entry.sha256) ? "installed" : "different";
}

}  // namespace

Artifact artifact_info(const shares::CatalogItem& entry) {
  const ArtifactType type = artifact_type(entry.path);
  Artifact info;
  info.type_id = type.type_id;
  info.type_label = type.type_label;
  if (!type.target) {
    info.install = "manual";
    info.hint = manual_hint(type.type_id);
    return info;
  }
  info.dest = target_label(*type.target);
  const auto folder = resolve::resolve_support_folder(support_folder_of(*type.target));
  if (!folder) {
    info.install = "noresolve";
    info.hint = k_no_resolve_folder;
    return info;
  }
  info.install = install_state(*folder, entry);
  info.hint = target_hint(*type.target);
  return info;
}

}  // namespace montaro::assets::artifacts
