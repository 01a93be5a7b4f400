#pragma once
// The file version of a Windows program, read from the version resource of its PE image.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace montaro::resolve {

// The file version (never the product version) as "a.b.c.d", each part in decimal. None when the
// bytes are no PE image, have no version resource, or anything on the way to it is out of place.
std::optional<std::string> pe_file_version(std::span<const std::uint8_t> image);

// The same for a program on disk, read piece by piece rather than whole; none also when the path
// is no regular file or can't be read.
std::optional<std::string> pe_file_version(const std::filesystem::path& program);

}  // namespace montaro::resolve
