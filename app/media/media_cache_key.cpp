/*
 * Passes a well-formed digest through without touching the disk; otherwise one stat call supplies
 * the size and time that are hashed together with the path.
 */
#include "app/media/media_cache_key.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdint>

#include "engine/blobs/sha256_file.hpp"

namespace montaro::media {
namespace {

bool is_sha256_hex(std::string_view text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

struct KeyStamp {
  std::uint64_t size = 0;
  std::uint64_t seconds = 0;
};

// The file's own metadata, a link followed as the file is read through it.
KeyStamp key_stamp(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return {};
  KeyStamp stamp;
  stamp.size = info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
  // Clamped before the cast, which would turn -100 into a huge unsigned number.
  stamp.seconds = info.st_mtim.tv_sec > 0 ? static_cast<std::uint64_t>(info.st_mtim.tv_sec) : 0;
  return stamp;
}

}  // namespace

std::string media_cache_key(const std::filesystem::path& path, std::optional<std::string_view> sha256) {
  if (sha256 && is_sha256_hex(*sha256)) return std::string(*sha256);
  const KeyStamp stamp = key_stamp(path);
  const std::string text =
      path.native() + "|" + std::to_string(stamp.size) + "|" + std::to_string(stamp.seconds);
  // With its "p" this name has 33 characters, so it can't equal a 64-digit digest passed through
  // above.
  return "p" + engine::blobs::sha256_hex(text).substr(0, 32);
}

}  // namespace montaro::media
