#pragma once
// Publishing one shared folder: the engine scans it into the share's collection, the result is
// kept as the share's snapshot (database first, then the table), its file versions recorded, its
// thumbnails published, the share announced when what the announcement carries changed, and one
// activity entry written. Every outcome is left in the share's entry, the database, events and
// the activity log; nothing is reported to the caller.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>

#include "base/clock.hpp"

namespace montaro::core {
class App;
class AppState;
}  // namespace montaro::core
namespace montaro::engine {
class TransferEngine;
}

namespace montaro::shares {

// What publishing needs of the project folders and of time.
struct PublishServices {
  const base::Clock* clock = &base::system_clock();
  // Blocking. The files this PC added to a project folder, for its automatic share, given the
  // lower-cased paths of the share's snapshot; none while it can't tell. Empty: can't tell (the
  // automatic share waits).
  std::function<std::optional<std::set<std::string>>(core::AppState&, std::int64_t share_id,
                                                     const std::set<std::string>& known)>
      project_added_files;
  // Has the project-folder service go over its folders again. Empty: nothing to wake.
  std::function<void()> wake_project_folders;
};

// One publish of the share; nothing when the id is not in the table. The publish loop runs one
// per share at a time; it holds the share table only between its long waits, and stops early,
// recording nothing, once the share's entry is gone (removed, made anew, or the program quits).
boost::asio::awaitable<void> publish_snapshot(core::App& app, engine::TransferEngine& engine,
                                              std::int64_t share_id,
                                              const PublishServices& services = {});

}  // namespace montaro::shares
