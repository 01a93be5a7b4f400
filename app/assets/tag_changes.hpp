#pragma once
// Changing tags from this PC: one tag put on or taken off a list of files, written to this PC's
// log of the scope, and the files' current tags over every PC's log.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include "base/async_mutex.hpp"
#include "base/error.hpp"
#include "json/records.hpp"

namespace montaro::core {
class App;
class AppState;
}  // namespace montaro::core

namespace montaro::assets {

inline constexpr std::size_t k_max_tag_targets = 5000;

// A file as the page names it: its BLAKE3 hash, and the name it shows (for the activity text and
// the automatic tag only).
struct TagTarget {
  std::string asset;
  std::string name;
};
constexpr auto json_record(const TagTarget*) {
  return json::record<TagTarget>("TagTarget", json::field("asset", &TagTarget::asset),
                                 json::field("name", &TagTarget::name));
}

// Each target's asset and its tags now, the automatic one first.
using TagsByAsset = std::map<std::string, std::vector<std::string>>;

// Held for a whole change, service requests included, so two changes on this PC never write over
// each other's log.
base::AsyncMutex& tags_lock();

// The activity text: the targets' names with runs of one name counted once, as the one name left
// or "<n> files".
std::string tag_activity_text(const std::vector<TagTarget>& targets, const std::string& tag,
                              bool on);

// Cleans `tag`, checks the targets, reads the workspace's documents, appends the change to this
// PC's log of the scope of `project` (none: the library), writes it, logs the activity, and
// answers every target's current tags. Each refusal is one sentence; a service failure is worded
// by core::user_error. Nothing is written when a step before the write fails.
boost::asio::awaitable<base::Result<TagsByAsset>> apply_tag_ops(
    core::App& app, core::AppState& state, std::int64_t workspace,
    std::optional<std::string> project, std::vector<TagTarget> targets, std::string tag, bool on);

}  // namespace montaro::assets
