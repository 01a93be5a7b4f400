#pragma once
// The change feed: one task that asks the service again and again what changed since the last
// answer, and on a change empties the document-list cache, tells the windows ("server-changed",
// then "access-changed") and wakes the services that work from workspace data (the key upkeep,
// the storage report, the project folders). Its errors reach nobody: it backs off and asks again.

#include <functional>

#include "app/runtime/timers.hpp"
#include "app/server/api.hpp"
#include "base/error.hpp"

namespace montaro::core {
class App;
}

namespace montaro::workspace {

// What the feed reaches beyond the state. Tests hand in their own.
struct FeedHooks {
  // Sends one request of the feed on the session's HTTP client and waits for the reply (it blocks);
  // empty: `server::http_exchange`.
  std::function<base::Result<server::HttpReply>(server::HttpClient&, const server::HttpRequest&)>
      send;
};

// Starts `follow_changes` on the runtime and returns at once. Its waits (3 s signed out, 5 s
// after an error, 300 s when the service has no feed) run on `timers`; after a good answer the
// next request goes out at once. Requests run on the blocking pool, one at a time; between them
// the task holds no thread. It ends when the runtime stops, abandoning a request under way.
// Needs the state installed.
void start_change_feed(core::App& app, runtime::Timers& timers, FeedHooks hooks = {});
// The same on the application's timers.
void start_change_feed(core::App& app);

}  // namespace montaro::workspace
