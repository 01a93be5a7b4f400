/*
 * Brings a share's thumbnail folder in line with the files of one publish, then publishes that
 * folder as a collection of its own. Candidates without a PNG or a remembered failure are
 * rendered, leftovers are pruned, and the outcome together with the last snapshot decides whether
 * to publish. Failed hashes and last snapshots live in the guarded memory, which is locked for
 * short copies and updates and not while rendering, pruning or publishing.
 */
#include "app/shares/detail/thumb_stage.hpp"

#include <chrono>
#include <exception>
#include <optional>
#include <set>
#include <system_error>

#include "app/shares/detail/render_thumb_batch.hpp"
#include "app/shares/detail/thumb_state.hpp"
#include "app/shares/detail/thumb_work.hpp"
#include "app/shares/thumb_folders.hpp"
#include "engine/publish.hpp"

namespace montaro::shares::detail {

namespace fs = std::filesystem;

namespace {

// Every entry of the thumbnail folder that is not a candidate's PNG goes (a stray sub-folder
// too, or its files would be published); true when there was one, removed or not.
bool prune(const fs::path& thumbs, const std::set<std::string>& expected) {
  bool pruned = false;
  std::error_code ec;
  fs::directory_iterator it(thumbs, ec);
  if (ec) return false;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    const auto name = it->path().filename().string();
    if (expected.contains(name)) continue;
    std::error_code removed;
    fs::remove_all(it->path(), removed);
    pruned = true;
  }
  return pruned;
}

}  // namespace

std::string thumbs_key(std::int64_t share_id) { return "t" + std::to_string(share_id); }

bool run_thumb_stage(engine::TransferEngine& engine, base::Guarded<ThumbState>& memory,
                     const fs::path& data_folder, std::int64_t share_id, const fs::path& folder,
                     const std::vector<engine::blobs::FileEntry>& files) {
  const auto thumbs = thumbs_folder(data_folder, share_id);
  const auto cache = thumb_cache_folder(data_folder);
  std::error_code ec;
  fs::create_directories(thumbs, ec);
  fs::create_directories(cache, ec);

  const auto candidates = thumb_candidates(files, folder);
  std::set<std::string> failed;
  {
    auto held = memory.lock();
    failed = held->failed_thumbs;
  }
  const auto work = thumb_work_list(candidates, thumbs, failed);

  bool changed = false;
  if (!work.empty()) {
    std::vector<ThumbResult> results;
    try {
      results = render_thumb_batch(work, thumbs, cache);
    } catch (const std::exception&) {
      results.clear();  // a job that ends abnormally made nothing
    }
    // A hash remembered here is passed over by thumb_work_list in later runs. After an exception
    // the list is empty, so no hash is marked and the files are tried again.
    auto held = memory.lock();
    for (const auto& r : results) {
      if (r.made) {
        changed = true;
      } else {
        held->remember_failed(r.blake3);
      }
    }
  }

  // Built from all candidates, not just the ones rendered now, or prune would delete the PNGs kept
  // from earlier runs.
  std::set<std::string> expected;
  for (const auto& c : candidates) expected.insert(thumb_name(c.blake3));
  if (prune(thumbs, expected)) changed = true;

  std::optional<engine::blobs::Snapshot> previous;
  {
    auto held = memory.lock();
    if (auto it = held->thumb_snapshots.find(share_id); it != held->thumb_snapshots.end()) previous = it->second;
  }
  // Publishes when something changed or nothing was published yet, provided there are candidates
  // or an earlier collection. A share that never had pictures publishes nothing; one that lost its
  // last picture publishes the emptied folder, so the old thumbnails are replaced.
  if (!(changed || !previous) || !(!candidates.empty() || previous)) return false;

  auto published = engine::publish_collection(std::chrono::nanoseconds(0), std::nullopt, engine,
                                              thumbs_key(share_id), thumbs, std::nullopt, previous);
  if (!published) return false;  // the old collection stays the one offered
  // The new snapshot is stored even when its root equals the old one, but the caller is then told
  // that nothing changed.
  const bool root_changed = !previous || previous->root != published->root;
  auto held = memory.lock();
  held->thumb_snapshots[share_id] = std::move(*published);
  return root_changed;
}

}  // namespace montaro::shares::detail
