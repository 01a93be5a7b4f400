/*
 * Turns workspace notes and review entries into clip markers in a project's database. One
 * coroutine hands its slow steps to blocking jobs in turn: the project's clips matched to the
 * shares, the workspace's documents, then the clips' review logs. From these it builds a map from
 * media id to markers, where a missing clip keeps what it has and an empty list takes earlier
 * markers off. The map is written into a copy, which changes places with the project only if
 * something differs, and the checksums from before and after then update the local record.
 */
#include "app/checkout/clip_notes.hpp"

#include <cmath>
#include <exception>
#include <map>

#include "app/checkout/library_folders.hpp"
#include "app/checkout/local_state.hpp"
#include "app/checkout/project_clips.hpp"
#include "app/core/app.hpp"
#include "app/core/session.hpp"
#include "app/core/user_error.hpp"
#include "app/documents/documents.hpp"
#include "app/media/tools.hpp"
#include "app/resolve/project_copy.hpp"
#include "app/resolve/resolve_library.hpp"
#include "app/review/review_fetch.hpp"
#include "app/review/workflow/note_lists.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "base/log.hpp"
#include "base/remove_tree.hpp"
#include "base/try.hpp"
#include "engine/blobs/sha256_file.hpp"
#include "platform/folder_link.hpp"

namespace montaro::checkout {
namespace {

namespace fs = std::filesystem;

using MarkerMap = std::map<std::string, std::vector<resolve::ClipMarker>>;

// Removes the work folders, whatever they hold, however the call ends.
class WorkFolders {
 public:
  // Has to be spelled out, because declaring the copy constructor takes away the implicit one.
  // Copies are barred since two owners would remove the same folders.
  WorkFolders() = default;
  WorkFolders(const WorkFolders&) = delete;
  WorkFolders& operator=(const WorkFolders&) = delete;
  ~WorkFolders() {
    // After a swap the "unmarked" folder holds the former project, so this is also what deletes
    // it. A destructor can't report a failure, so the result is dropped.
    for (const fs::path& folder : folders_) (void)base::remove_tree_no_follow(folder);
  }
  void add(fs::path folder) { folders_.push_back(std::move(folder)); }

 private:
  std::vector<fs::path> folders_;
};

// With `swapped` false, `before` is still filled in and `after` stays empty.
struct Swap {
  bool swapped = false;
  std::string before;  // the database's checksum before the markers
  std::string after;   // and after, once swapped
};

// The marked copy made and, when its markers differ, put in the project's place.
base::Result<Swap> swap_in_marked_copy(const fs::path& folder, const fs::path& root,
                                       const MarkerMap& markers) {
  // Asked before anything is made, so an open project costs no copying and leaves no work folder.
  if (resolve::project_db_in_use(folder)) return base::fail("it's open in Resolve");
  Swap swap;
  MONTARO_TRY(swap.before, engine::blobs::sha256_file_hex(folder / "Project.db"));
  const fs::path work = work_folders(root);
  WorkFolders made;
  MONTARO_TRY(const fs::path marked, make_work_folder(work, "markers"));
  // Registered at once, so that a failure in any later step still removes it.
  made.add(marked);
  MONTARO_TRY(const fs::path unmarked, make_work_folder(work, "unmarked"));
  made.add(unmarked);
  resolve::CopyEdits edits;
  edits.markers = markers;
  MONTARO_TRY(const resolve::CopyReport report, resolve::make_project_copy(folder, marked, edits));
  // Taking markers off counts too: a project whose only change is an old flag removed is still
  // swapped. With nothing to change, the original file isn't touched.
  if (report.markers_written == 0) return swap;
  // The project has to leave its place first, since the rename that follows won't replace a folder
  // already there.
  if (auto aside = platform::rename_no_replace(folder, unmarked); !aside) {
    return base::fail(std::move(aside).error().context("moving " + folder.string() + " aside"));
  }
  if (auto placed = platform::rename_no_replace(marked, folder); !placed) {
    (void)platform::rename_no_replace(unmarked, folder);
    return base::fail(std::move(placed).error());
  }
  swap.swapped = true;
  MONTARO_TRY(swap.after, engine::blobs::sha256_file_hex(folder / "Project.db"));
  return swap;
}

// One unreadable log is enough, because nobody can tell which markers its entries would have
// given.
bool any_unreadable(const std::vector<review::Log>& logs) {
  for (const review::Log& log : logs) {
    if (log.unreadable) return true;
  }
  return false;
}

// Entries already shown as notes count as well. Their clip merely goes through `clip_markers`,
// which makes nothing of them.
bool any_entry(const std::vector<review::Log>& logs) {
  for (const review::Log& log : logs) {
    if (!log.notes.empty()) return true;
  }
  return false;
}

std::optional<double> usable_rate(const base::Result<media::Probe>& probed) {
  if (!probed || !probed->video) return std::nullopt;
  const double fps = probed->video->fps;
  // Written as a negation so that NaN, for which every comparison is false, is refused along with
  // zero and negative rates.
  if (!(fps > 0) || !std::isfinite(fps)) return std::nullopt;
  return fps;
}

}  // namespace

boost::asio::awaitable<std::optional<double>> probe_frame_rate(core::App& app, fs::path path) {
  // A probe that fails or throws only means this way gave no rate.
  try {
    auto probing = media::probe_with_media_foundation(app.runtime(), app.timers(), path);
    const base::Result<media::Probe> probed = co_await std::move(probing);
    // Having no rate is not an answer yet: control falls out of the block to the second prober,
    // whose result is final.
    if (auto rate = usable_rate(probed)) co_return rate;
  } catch (const std::exception&) {
  }
  const std::optional<fs::path> folder = media::find_ffmpeg_dir();
  if (!folder) co_return std::nullopt;
  try {
    auto probing = media::run_ffprobe(app, *folder, path);
    const base::Result<media::Probe> probed = co_await std::move(probing);
    co_return usable_rate(probed);
  } catch (const std::exception&) {
  }
  co_return std::nullopt;
}

// `places`, `state` and `app` are held by reference across the waits, so the caller must keep them
// alive until the call ends.
boost::asio::awaitable<base::Result<std::uint64_t>> put_notes_on_clips(
    fs::path project_folder, const std::vector<resolve_files::SharePlace>& places,
    std::string project, fs::path library_root, core::AppState& state, std::int64_t workspace,
    core::App& app, bool read_only) {
  auto read_clips = [&]() -> base::Result<std::vector<ProjectClip>> {
    MONTARO_TRY(const auto paths, project_clip_paths(project_folder));
    return match_project_clips(paths, places);
  };
  auto clips = co_await runtime::spawn_blocking(app.runtime(), read_clips);
  if (!clips) co_return base::fail(clips.error().full_text());
  // Returns before any request to the service, so a project without shared clips works offline.
  if (clips->empty()) co_return std::uint64_t{0};

  auto fetch_docs = [&state, workspace] {
    const server::ApiClient client = server::session_client(state);
    return documents::workspace_docs(client, server::WorkspaceId{workspace});
  };
  auto docs = co_await runtime::spawn_blocking(app.runtime(), fetch_docs);
  if (!docs) co_return base::fail(core::user_error(state, std::move(docs).error()));
  const std::vector<review::Note> notes =
      review::collect_notes(*docs, std::optional<std::string>(project));

  std::vector<review::ClipRef> review_clips;
  // Built in the order of `clips`, because the logs are matched to them by index below.
  for (const ProjectClip& clip : *clips)
    review_clips.emplace_back(clip.share_doc_id, clip.share_path);
  auto fetch_logs = [&state, workspace, review_clips = std::move(review_clips)] {
    return review::fetch_review_log(state, server::WorkspaceId{workspace}, review_clips);
  };
  auto logs = co_await runtime::spawn_blocking(app.runtime(), fetch_logs);
  if (!logs) co_return base::fail(logs.error().full_text());

  MarkerMap markers;
  std::uint64_t total = 0;
  for (std::size_t i = 0; i < clips->size(); ++i) {
    const ProjectClip& clip = (*clips)[i];
    static const std::vector<review::Log> k_no_logs;
    const std::vector<review::Log>& clip_logs = i < logs->size() ? (*logs)[i] : k_no_logs;
    // Skipping without an entry in the map is what keeps the clip's present markers.
    if (any_unreadable(clip_logs)) continue;
    std::vector<review::Note> clip_notes;
    for (const review::Note& note : notes) {
      // Paths are compared exactly, letter case included, against the share's own spelling.
      if (note.doc_id == clip.share_doc_id && note.path == clip.share_path && note.at_ms &&
          !note.done) {
        clip_notes.push_back(note);
      }
    }
    if (clip_notes.empty() && !any_entry(clip_logs)) {
      // Not an idle lookup: it creates an empty list, which tells the copy to take earlier markers
      // off. No frame rate is needed for that, so the clip isn't probed.
      markers[clip.media_id];
      continue;
    }
    auto probing = probe_frame_rate(app, clip.local_path);
    const std::optional<double> rate = co_await std::move(probing);
    if (!rate) continue;
    auto made = clip_markers(std::move(clip_notes), clip_logs, rate_fraction(*rate));
    if (!made) {
      base::log_warn("checkout",
                     "no markers for clip " + clip.media_id + ": " + made.error().full_text());
      continue;
    }
    // A moment too far into the clip is one odd note: the clip's other markers still go on.
    if (made->left_out > 0) {
      base::log_warn("checkout", std::to_string(made->left_out) + " notes on clip " +
                                     clip.media_id +
                                     " lie too far into it for a marker at its frame rate");
    }
    // Counts the markers of every clip handled, changed or not: if one of three clips with two
    // markers each differs, the answer is 6. It must be read before the list is moved away.
    total += made->markers.size();
    markers[clip.media_id] = std::move(made->markers);
  }

  auto swap_in = [&] { return swap_in_marked_copy(project_folder, library_root, markers); };
  auto swapped = co_await runtime::spawn_blocking(app.runtime(), swap_in);
  if (!swapped) co_return base::fail(swapped.error().full_text());
  // The markers counted above were already in the project, so none were placed.
  if (!swapped->swapped) co_return std::uint64_t{0};
  if (!read_only) {
    update_local_state(state, workspace, project, [&](Local& local) {
      // Another checksum means the project had changes of its own, and moving the record on would
      // hide them.
      if (local.db_sha != swapped->before) return false;
      local.db_sha = swapped->after;
      return true;
    });
  }
  co_return total;
}

}  // namespace montaro::checkout
