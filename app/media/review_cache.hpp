#pragma once
// The review cache: one folder per clip under the data folder's "review" folder. Nothing here
// follows a link: a link in the cache is counted and removed as itself, never as what it points
// to.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/error.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::media {

inline constexpr std::string_view k_clip_busy_text =
    "A clip is being prepared. Try again when it's done.";

std::filesystem::path review_cache_root(const std::filesystem::path& data_folder);
// The clip's folder, built only: nothing is created.
std::filesystem::path review_cache_dir(const core::AppState& state, std::string_view key);

// Bytes of the regular files in the folder and, recursively, in its sub-folders; a folder that
// can't be listed and entries that can't be read count 0, links count 0 and are not followed.
std::uint64_t folder_size(const std::filesystem::path& path);

// Deletes the cache root with everything in it (nothing to do when it is missing), or "Montaro
// couldn't delete them ({}). Is the review window playing one?" with the system's reason; what
// could be deleted is gone either way. The caller has checked that no job works.
base::Status delete_review_cache(const std::filesystem::path& root);

}  // namespace montaro::media
