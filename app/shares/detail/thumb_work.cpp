/*
 * Picks the files to thumbnail in two passes: first the videos and images with a well-formed hash,
 * then those among them with neither a PNG in place nor a remembered failure. Files with equal
 * content are not merged, so one hash can appear twice.
 */
#include "app/shares/detail/thumb_work.hpp"

#include <system_error>

#include "app/shares/media_kind.hpp"
#include "app/shares/thumb_folders.hpp"

namespace montaro::shares::detail {

namespace {

// Accepts lower-case digits only, so an upper-case hash gets no thumbnail.
bool is_hash_text(const std::string& text) {
  if (text.size() != 64) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

std::vector<ThumbItem> thumb_candidates(const std::vector<engine::blobs::FileEntry>& files,
                                        const std::filesystem::path& folder) {
  std::vector<ThumbItem> out;
  for (const auto& f : files) {
    const auto kind = media_kind(f.path);
    if ((kind == MediaKind::video || kind == MediaKind::image) && is_hash_text(f.blake3))
      out.push_back({f.blake3, folder / f.path});
  }
  return out;
}

std::vector<ThumbItem> thumb_work_list(const std::vector<ThumbItem>& candidates,
                                       const std::filesystem::path& thumbs,
                                       const std::set<std::string>& failed) {
  std::vector<ThumbItem> out;
  for (const auto& c : candidates) {
    std::error_code ec;
    // With an error code, exists returns false on failure instead of throwing, so a failed lookup
    // counts as a missing PNG.
    const bool present = std::filesystem::exists(thumbs / thumb_name(c.blake3), ec);
    if (!present && !failed.contains(c.blake3)) out.push_back(c);
  }
  return out;
}

}  // namespace montaro::shares::detail
