#pragma once
// Local files the page may play, each under a random id that its media URL carries: the URL
// names no path, and an id nobody registered reaches nothing. One registry for the process,
// holding the 32 newest files; safe to use from any thread, and never touching the disk.

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace montaro::media {

inline constexpr std::size_t k_media_registry_size = 32;

// The file's id (32 lower-case hex digits): the id it already has, else a fresh one that pushes
// the oldest file out once 32 are held. Paths are the same when their components are, ignoring
// repeated "/" and "." components; "\" is part of a name and letter case counts.
std::string register_media_url(const std::filesystem::path& path);

// The file registered under exactly this id; none for any other text.
std::optional<std::filesystem::path> media_path_for(std::string_view id);

// The media URL of an id: the window shell's base (set once it serves media) followed by the id.
void set_media_url_base(std::string base);
std::string media_url(std::string_view id);

}  // namespace montaro::media
