#pragma once
// What starts publishing: a queue of workspaces whose activity changed, worked off one run at a
// time on the activity strand, so logging an entry never waits for the service. A workspace asked
// for again before its run has begun gets one run; asked for while its run is under way, it
// gets another after it, so every entry is read by a run that began after it was logged.

#include <cstdint>
#include <functional>

namespace montaro::core {
class App;
}  // namespace montaro::core

namespace montaro::workspace {

// One publishing run, for tests that watch the queue; empty: `publish_activity`.
using PublishRun = std::function<void(std::int64_t workspace)>;

// Installs the queue as the state's publish hook; needs the state installed. Once the runtime
// begins to stop, requests are dropped and no further run begins (a run under way ends).
void start_activity_publisher(core::App& app, PublishRun run = {});

}  // namespace montaro::workspace
