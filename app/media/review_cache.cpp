/*
 * Works out where the review folders lie, measures them by walking one level and calling itself
 * for each sub-folder, and deletes them through the shared tree removal, whose error code supplies
 * the reason in the user's message.
 */
#include "app/media/review_cache.hpp"

#include <string>
#include <system_error>

#include "app/core/app_state.hpp"
#include "base/remove_tree.hpp"

namespace montaro::media {

namespace fs = std::filesystem;

fs::path review_cache_root(const fs::path& data_folder) { return data_folder / "review"; }

fs::path review_cache_dir(const core::AppState& state, std::string_view key) {
  return review_cache_root(state.data_folder()) / key;
}

std::uint64_t folder_size(const fs::path& path) {
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (ec) return 0;
  std::uint64_t total = 0;
  for (const fs::directory_iterator end; it != end; it.increment(ec)) {
    if (ec) break;
    std::error_code entry_ec;
    // The plain `status` would follow a link, counting files outside the cache or entering the
    // same folders again through a link to a parent.
    const fs::file_status status = it->symlink_status(entry_ec);
    if (entry_ec) continue;
    if (fs::is_directory(status)) {
      total += folder_size(it->path());
    } else if (fs::is_regular_file(status)) {
      const std::uintmax_t size = it->file_size(entry_ec);
      // On failure `file_size` returns the largest value of its type, which must not reach the
      // total.
      if (!entry_ec) total += size;
    }
  }
  return total;
}

base::Status delete_review_cache(const fs::path& root) {
  const std::error_code reason = base::remove_tree_no_follow_reason(root);
  if (!reason) return {};
  return base::fail(base::Error("Montaro couldn't delete them (" + reason.message() +
                                    "). Is the review window playing one?",
                                reason));
}

}  // namespace montaro::media
