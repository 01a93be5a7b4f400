#pragma once
// The thumbnail job: makes each item's PNG and writes it into the share's thumbnail folder and
// the cache. Blocking; the stage runs it on the blocking pool.

#include <filesystem>
#include <string>
#include <vector>

#include "app/shares/detail/thumb_work.hpp"

namespace montaro::shares::detail {

struct ThumbResult {
  std::string blake3;
  bool made = false;  // a PNG was made, whether or not it could be written
  bool operator==(const ThumbResult&) const = default;
};

// One result per item, in order; one failure never stops the rest.
std::vector<ThumbResult> render_thumb_batch(const std::vector<ThumbItem>& items,
                                            const std::filesystem::path& thumbs,
                                            const std::filesystem::path& cache);

}  // namespace montaro::shares::detail
