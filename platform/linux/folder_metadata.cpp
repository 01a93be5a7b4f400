// GVfs metadata through GIO: with the GVfs module loaded and its metadata daemon on the session
// bus, "metadata::" attributes are kept in the daemon's per-user store; with GIO's plain local
// files they are not supported.
#include "platform/folder_metadata.hpp"

#include <gio/gio.h>

#include <memory>
#include <string_view>

namespace montaro::platform {

namespace {

constexpr std::string_view k_metadata_prefix = "metadata::";

// unique_ptr calls this only for a pointer that isn't null, so a failed query needs no check of
// its own.
struct GUnrefFolderObject {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using FolderGObject = std::unique_ptr<T, GUnrefFolderObject>;

// Making a GFile does no I/O, so a folder that doesn't exist shows up only in the call that uses
// the handle.
FolderGObject<GFile> folder_file(const std::filesystem::path& folder) {
  return FolderGObject<GFile>(g_file_new_for_path(folder.c_str()));
}

std::string attribute_of(const std::string& key) { return std::string(k_metadata_prefix) + key; }

// Takes over the error and frees it, so callers must not touch it afterwards. Null is accepted and
// gives a general reason.
base::Failure<base::Error> metadata_failure(GError* error) {
  const bool unsupported =
      error != nullptr && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED);
  // The message belongs to the error, so it is copied before the error is freed.
  std::string reason = error != nullptr ? error->message : "no reason given";
  if (error != nullptr) g_error_free(error);
  return base::fail(base::Error(std::move(reason), unsupported ? FolderMetadataError::not_supported
                                                               : FolderMetadataError::failed));
}

}  // namespace

// Asks which attribute namespaces can be written for this folder. A failed query counts as not
// available, and its reason is dropped.
bool folder_metadata_available(const std::filesystem::path& folder) {
  const auto file = folder_file(folder);
  GError* error = nullptr;
  GFileAttributeInfoList* spaces = g_file_query_writable_namespaces(file.get(), nullptr, &error);
  if (spaces == nullptr) {
    if (error != nullptr) g_error_free(error);
    return false;
  }
  // The entry found belongs to the list, so it is reduced to a bool before the list is released.
  const bool found = g_file_attribute_info_list_lookup(spaces, "metadata") != nullptr;
  g_file_attribute_info_list_unref(spaces);
  return found;
}

// Fetches all keys in one query: "a" and "b" become "metadata::a,metadata::b". The result is keyed
// by the names as passed in, without the prefix.
base::Result<std::map<std::string, std::string>> read_folder_metadata(
    const std::filesystem::path& folder, const std::vector<std::string>& keys) {
  std::string wanted;
  for (const std::string& key : keys) {
    if (!wanted.empty()) wanted += ',';
    wanted += attribute_of(key);
  }
  const auto file = folder_file(folder);
  GError* error = nullptr;
  FolderGObject<GFileInfo> info(g_file_query_info(
      file.get(), wanted.c_str(), G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, &error));
  if (!info) return metadata_failure(error);
  std::map<std::string, std::string> found;
  for (const std::string& key : keys) {
    const std::string attribute = attribute_of(key);
    // An attribute that isn't set has the type INVALID, so its key is left out of the map instead
    // of getting an empty value. Values that aren't strings are skipped too.
    if (g_file_info_get_attribute_type(info.get(), attribute.c_str()) !=
        G_FILE_ATTRIBUTE_TYPE_STRING)
      continue;
    // The text belongs to info; emplace copies it into the map.
    const char* value = g_file_info_get_attribute_string(info.get(), attribute.c_str());
    if (value != nullptr) found.emplace(key, value);
  }
  return found;
}

base::Status write_folder_metadata(const std::filesystem::path& folder, const std::string& key,
                                   const std::string& value) {
  const auto file = folder_file(folder);
  GError* error = nullptr;
  // The temporary attribute name lives until the whole call ends, so its c_str() stays valid
  // throughout.
  if (!g_file_set_attribute_string(file.get(), attribute_of(key).c_str(), value.c_str(),
                                   G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, &error))
    return metadata_failure(error);
  return {};
}

base::Status remove_folder_metadata(const std::filesystem::path& folder, const std::string& key) {
  const auto file = folder_file(folder);
  GError* error = nullptr;
  // In GIO, the type INVALID with a null value unsets an attribute.
  if (!g_file_set_attribute(file.get(), attribute_of(key).c_str(), G_FILE_ATTRIBUTE_TYPE_INVALID,
                            nullptr, G_FILE_QUERY_INFO_NOFOLLOW_SYMLINKS, nullptr, &error))
    return metadata_failure(error);
  return {};
}

}  // namespace montaro::platform
