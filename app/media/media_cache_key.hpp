#pragma once
// The name of a media file in every cache (review copies, transcripts): its SHA-256 when the page
// knows it, else a digest of where the file is, how big it is and when it last changed, so an
// edited file gets a fresh name.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace montaro::media {

// `sha256` unchanged when it is exactly 64 hexadecimal digits (either case); otherwise "p" and 32
// lower-case hexadecimal digits: the first 16 bytes of the SHA-256 of "path|size|mtime", size and
// mtime (whole Unix seconds, 0 before 1970) being 0 when the file's metadata can't be read.
// Never fails.
std::string media_cache_key(const std::filesystem::path& path, std::optional<std::string_view> sha256);

}  // namespace montaro::media
