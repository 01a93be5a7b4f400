#pragma once
// Where this PC keeps thumbnails: one folder per share of its own (published as the share's
// thumbnail collection), and one flat cache the page's `thumb` scheme reads from.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace montaro::shares {

// "<data folder>/thumbs/<share id>"; creates nothing.
std::filesystem::path thumbs_folder(const std::filesystem::path& data_folder, std::int64_t share_id);

// "<data folder>/thumbcache"; creates nothing.
std::filesystem::path thumb_cache_folder(const std::filesystem::path& data_folder);

// A thumbnail's file name: the BLAKE3 text of the file it shows, then ".png".
std::string thumb_name(std::string_view blake3);

}  // namespace montaro::shares
