#pragma once
// Putting a share into the share table with a watcher on its folder, and asking for a publish.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/share_table.hpp"

namespace montaro::core {
class App;
class AppState;
}  // namespace montaro::core

namespace montaro::shares {

// Makes (or remakes) the share's entry, status "waiting", and starts watching its folder; the
// caller has written the row. Emits "shares-changed".
boost::asio::awaitable<void> watch_share(core::App& app, std::int64_t share_id, std::string folder,
                                         std::optional<std::int64_t> workspace_id,
                                         std::optional<std::string> project);

// This program changed files of the share itself (a version placed): it publishes as after a
// watcher's notice, without relying on one that a failed watcher or a lost event never sends. An
// unknown id changes nothing.
boost::asio::awaitable<void> note_share_changed(core::App& app, std::int64_t share_id);

// The next publish loop publishes the share at once and from scratch; an unknown id changes
// nothing.
boost::asio::awaitable<void> mark_share_dirty(core::App& app, std::int64_t share_id);
// The same on the entries of a job of the share table; false when the id has no entry.
bool mark_entry_dirty(core::ShareTable::Map& entries, std::int64_t share_id);

// The entry's `error` when its folder can't be watched: "Not watching for changes ({reason});
// Montaro re-checks every 10 minutes instead." A publish leaves this text in place.
std::string not_watching_text(std::string_view reason);
bool is_not_watching_text(std::string_view text);

}  // namespace montaro::shares
