#include "app/project_folders/link_cleanup.hpp"

#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/core/share_table.hpp"
#include "app/places/folder_links.hpp"
#include "app/places/path_match.hpp"
#include "app/project_folders/folder_link_target.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "platform/folder_link.hpp"
#include "platform/platform.hpp"

namespace montaro::project_folders {

namespace {

namespace fs = std::filesystem;

bool entry_unsettled(const core::ShareEntry& entry) {
  if (!entry.published || entry.force || entry.publishing || !entry.last_publish) return true;
  if (!entry.watch) return false;
  std::lock_guard held(entry.watch->mutex);
  return entry.watch->changed;
}

// A link's target against the recorded one: texts of another PC's form differ only by the case
// of ASCII letters; this PC's paths compare after lexical normalisation.
bool same_link_target(const std::string& current, const std::string& recorded) {
  if (places::windows_form(current) || places::windows_form(recorded)) {
    return places::same_folder_text(current, recorded);
  }
  return places::normal_path(current) == places::normal_path(recorded);
}

// What became of one temporary link.
enum class LinkFate {
  gone,     // nothing there, or no longer a link to the recorded target: only the row goes
  removed,  // the link itself was unlinked
  kept,     // it could not be removed: row and link stay for a later cycle
};

// Unlinks the link at `link` only while it is a link to `target`. The link is first renamed to
// a name of its own beside it, so whatever stands at the old name when it is unlinked is the very
// entry that was checked: a folder put there meanwhile is never touched.
LinkFate remove_link_to(const fs::path& link, const std::string& target) {
  const std::optional<std::string> now = folder_link_target(link);
  if (!now || !same_link_target(*now, target)) return LinkFate::gone;
  const fs::path aside = link.parent_path() / (".montaro-unlink-" + platform::random_hex(4));
  if (!platform::rename_no_replace(link, aside)) return LinkFate::kept;
  const std::optional<std::string> moved = folder_link_target(aside);
  if (!moved || !same_link_target(*moved, target)) {
    // Swapped between the look and the rename: put back what was taken aside.
    if (!platform::rename_no_replace(aside, link)) return LinkFate::kept;
    return LinkFate::gone;
  }
  if (::unlink(aside.c_str()) != 0) {
    (void)platform::rename_no_replace(aside, link);
    return LinkFate::kept;
  }
  return LinkFate::removed;
}

}  // namespace

boost::asio::awaitable<bool> share_unsettled_at(core::App& app, std::string path) {
  auto look = [path = std::move(path)](core::ShareTable::Map& entries) {
    for (const auto& [id, entry] : entries) {
      if (places::same_path(entry.folder, path) && entry_unsettled(entry)) return true;
    }
    return false;
  };
  co_return co_await app.share_table().run(std::move(look));
}

boost::asio::awaitable<void> clean_temporary_links(core::App& app) {
  std::shared_ptr<core::AppState> state = app.state();
  if (!state) co_return;
  auto read = [state] {
    auto connection = state->lock_database();
    auto links = places::temporary_links(connection->db);
    return links ? std::move(*links) : std::vector<std::pair<std::string, std::string>>{};
  };
  const auto links = co_await runtime::spawn_blocking(app.runtime(), read);
  for (const auto& row : links) {
    const std::string& link = row.first;
    const std::string& target = row.second;
    // A share that moved through the link counts too until it has published from the target:
    // its last publish was read through the old place.
    if (co_await share_unsettled_at(app, link)) continue;
    if (co_await share_unsettled_at(app, target)) continue;
    auto clean = [state, &link, &target] {
      const LinkFate fate = remove_link_to(link, target);
      if (fate == LinkFate::kept) return;
      // The links recorded into the removed one lead through it: they follow to its target.
      if (fate == LinkFate::removed) (void)places::restore_links(*state, link, target, {});
      auto connection = state->lock_database();
      (void)connection->db.run("DELETE FROM links WHERE link = ?1", link);
    };
    co_await runtime::spawn_blocking(app.runtime(), clean);
  }
}

}  // namespace montaro::project_folders
