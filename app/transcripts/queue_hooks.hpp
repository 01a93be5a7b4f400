#pragma once
// What the queue's jobs wait on and ask the workspace through, swapped by tests so the 30-second
// watch runs in virtual time and a teammate's transcript can be made to appear.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string>

#include "app/transcripts/jobs_tables.hpp"
#include "app/transcripts/transcript_sharing.hpp"
#include "base/timers.hpp"

namespace montaro::core {
class App;
}

namespace montaro::transcripts {

struct QueueHooks {
  base::Timers* timers = nullptr;  // none: the application's
  // False: the worker is looked for only where the environment says, not beside the program
  // (where a build tree keeps the real one).
  bool beside_program = true;
  // None: the workspace's own look and take.
  std::function<boost::asio::awaitable<SharedLook>(core::App&, std::string, TranscriptShare)> look;
  std::function<boost::asio::awaitable<bool>(core::App&, std::string, TranscriptShare)> adopt;
};

// The hooks in force: the defaults unless a test swapped them.
QueueHooks queue_hooks();

// Tests only: in force until reset.
void set_queue_hooks_for_tests(QueueHooks hooks);
void reset_queue_hooks_for_tests();

// Through the hooks in force.
base::Timers& queue_timers(core::App& app);
boost::asio::awaitable<SharedLook> queue_look(core::App& app, std::string key,
                                              TranscriptShare share);
boost::asio::awaitable<bool> queue_adopt(core::App& app, std::string key, TranscriptShare share);

}  // namespace montaro::transcripts
