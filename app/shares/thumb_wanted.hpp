#pragma once
// Which thumbnails of another PC's share this PC lacks: what a listing of that share's files asks
// the gate to fetch.

#include <filesystem>
#include <string>
#include <vector>

#include "app/shares/announcement.hpp"

namespace montaro::shares {

// The BLAKE3 texts, in catalog order and each once, of the catalog's picture and video files
// whose hash can name a thumbnail (64 lower-case hex digits) and whose thumbnail is not in
// `cache_folder`. Blocking: one lookup per such file.
std::vector<std::string> missing_thumbs(const std::vector<CatalogItem>& catalog,
                                        const std::filesystem::path& cache_folder);

}  // namespace montaro::shares
