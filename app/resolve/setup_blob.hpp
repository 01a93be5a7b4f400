#pragma once
// A project's settings record (the FieldsBlob of SM_Config): a fixed preamble, then a zstd frame
// holding the settings, whose field 36 wraps the record of the project's working folders.

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace montaro::resolve {

// The working-folder record's fields that hold folder texts.
inline constexpr std::uint64_t k_working_folder_fields[] = {37, 39, 40, 124};
bool is_working_folder_field(std::uint64_t number);

base::Result<std::string> decode_setup_blob(std::string_view blob);
base::Result<std::string> encode_setup_blob(std::string_view payload);

// The working-folder record inside the settings, as a view into `payload`.
base::Result<std::string_view> decode_working_folders(std::string_view payload);

struct WorkingFoldersRewrite {
  std::string payload;
  std::size_t folders_rewritten = 0;
};
// Replaces the folder fields the map names and whose text differs; adds none, keeps every other
// byte.
base::Result<WorkingFoldersRewrite> rewrite_working_folders(
    std::string_view payload, const std::map<std::uint64_t, std::string>& folders);

}  // namespace montaro::resolve
