#include "app/shares/detail/render_thumb_batch.hpp"

#include "app/shares/thumb_folders.hpp"
#include "base/atomic_file.hpp"
#include "platform/thumbnail.hpp"

namespace montaro::shares::detail {

namespace {

// Other PCs and the page read these, so a PNG appears whole or not at all. A failed write is
// left: the PNG is still missing from the share's folder next time, so it is made again then.
void write_png(const std::filesystem::path& folder, const std::string& name, const base::Bytes& png) {
  base::AtomicWriteOptions options;
  options.sync = false;  // a lost thumbnail is made again; not worth a flush per file
  (void)base::write_file_atomically(folder / name, folder / ("." + name + ".part"), png, options);
}

}  // namespace

std::vector<ThumbResult> render_thumb_batch(const std::vector<ThumbItem>& items,
                                            const std::filesystem::path& thumbs,
                                            const std::filesystem::path& cache) {
  std::vector<ThumbResult> results;
  results.reserve(items.size());
  for (const auto& item : items) {
    auto png = platform::shell_thumbnail_png(item.file);
    if (png) {
      const auto name = thumb_name(item.blake3);
      write_png(thumbs, name, *png);
      write_png(cache, name, *png);
    }
    results.push_back({item.blake3, png.ok()});
  }
  return results;
}

}  // namespace montaro::shares::detail
