/*
 * Names the two folders that hold a download's partial data, deletes them in the background, and
 * words and finds the files that changed since they were chosen. remove_partial_later packs what
 * the task needs into one shared Removal and spawns remove_in_turn, which hands each remove_once
 * to a blocking task and waits on the timer in between. It ends when both folders are gone, the
 * tries run out or the runtime is stopping. Disk errors never reach the caller: a folder that
 * still seems to be there is the only sign of a failed try.
 */
#include "app/pulls/pull_run.hpp"

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <system_error>

#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/pulls/detail/entries.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "engine/blobs/fs_ops.hpp"

namespace montaro::pulls {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

using detail::exists_as_entry;

// Shared by the coroutine and the closure of each blocking try, so it lives until the last of them
// lets go. The runtime is only referenced and must outlive the task.
struct Removal {
  runtime::Runtime& runtime;
  std::unique_ptr<runtime::Timer> timer;
  std::optional<fs::path> partial;  // none when the destination gives no safe place
  fs::path working;
  PartialRemoval options;
};

// ".montaro-partial" is made by the fetch as a real folder: a link in its place leads somewhere
// else, whose contents are not this download's.
bool through_link(const fs::path& partial) {
  std::error_code error;
  return fs::symlink_status(partial.parent_path(), error).type() == fs::file_type::symlink;
}

// One try; true once neither folder is left.
bool remove_once(const Removal& removal) {
  bool left = false;
  if (removal.partial && !through_link(*removal.partial)) {
    engine::blobs::remove_partial_folder(*removal.partial);
    left = exists_as_entry(*removal.partial);
  }
  engine::blobs::remove_partial_folder(removal.working);
  return !left && !exists_as_entry(removal.working);
}

// No wait follows the last try: 3 tries make at most two waits. With `tries` at 0 nothing is
// removed and `ended` gets 0.
asio::awaitable<void> remove_in_turn(std::shared_ptr<Removal> removal) {
  int tries = 0;
  while (tries < removal->options.tries) {
    ++tries;
    auto attempt = [removal] { return remove_once(*removal); };
    const bool gone = co_await runtime::spawn_blocking(removal->runtime, std::move(attempt));
    if (gone || tries == removal->options.tries || removal->runtime.stopping()) break;
    if (!co_await runtime::wait(*removal->timer, removal->options.wait)) break;
  }
  if (removal->options.ended) removal->options.ended(tries);
}

// A relative destination would be taken from the working directory: nothing of it is removed.
std::optional<fs::path> absolute_partial_path(std::string_view dest, std::int64_t id) {
  fs::path partial = pull_partial_path(dest, id);
  if (!partial.is_absolute()) return std::nullopt;
  return partial;
}

}  // namespace

fs::path pull_partial_path(std::string_view dest, std::int64_t id) {
  return fs::path(dest) / k_partial_folder / std::to_string(id);
}

fs::path pull_working_path(const fs::path& data_folder, std::int64_t id) {
  return data_folder / "pulls" / std::to_string(id);
}

void remove_partial_later(core::App& app, std::int64_t id, std::string dest,
                          PartialRemoval options) {
  // Without a state there is no data folder to work in: nothing is spawned and `ended` is never
  // called.
  auto state = app.state();
  if (!state) return;
  auto removal = std::make_shared<Removal>(
      Removal{app.runtime(), app.timers().make(), absolute_partial_path(dest, id),
              pull_working_path(state->data_folder(), id), std::move(options)});
  auto strand = asio::make_strand(runtime::io_context(app.runtime()));
  asio::co_spawn(strand, remove_in_turn(std::move(removal)), asio::detached);
}

std::vector<std::string> changed_paths(const HashMap& expected,
                                       const std::vector<shares::CatalogItem>& catalog) {
  // The views point into the catalog, which outlives this map. emplace keeps the first entry of a
  // path listed twice, the same one expected_maps takes.
  std::map<std::string_view, std::string_view> listed;
  for (const auto& item : catalog) listed.emplace(item.path, item.blake3);
  std::vector<std::string> changed;
  for (const auto& [path, blake3] : expected) {
    auto found = listed.find(path);
    if (found == listed.end() || found->second != blake3) changed.push_back(path);
  }
  return changed;
}

std::string name_list(const std::vector<std::string>& paths) {
  std::string text;
  // Five paths give three names and " and 2 more".
  const std::size_t shown = std::min<std::size_t>(paths.size(), 3);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0) text += ", ";
    text += paths[i];
  }
  if (paths.size() > shown) text += " and " + std::to_string(paths.size() - shown) + " more";
  return text;
}

}  // namespace montaro::pulls
