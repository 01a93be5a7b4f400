#pragma once
// The share service: the one long-running task that brings this PC's sharing up and keeps every
// shared folder published. In order it puts every stored share into the share table (watching
// its folder), starts the transfer engine and fills the state's engine cell, starts the four
// services that wait for the engine, and then every 2 seconds starts publishing the shares that
// are due, a few side by side so that a slow one holds no other back, for the rest of the run;
// every 20 seconds it also looks whether this PC's announcements are still on the service, and
// writes again one that went or was written over. A failed engine start leaves the cell empty for
// the run and every share then in the table "failed"; nothing is published then.

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

#include "app/runtime/timers.hpp"
#include "app/shares/publish_snapshot.hpp"
#include "base/clock.hpp"
#include "engine/blobs/ticket.hpp"

namespace montaro::core {
class App;
}  // namespace montaro::core

namespace montaro::shares {

inline constexpr std::string_view k_engine_did_not_start = "The transfer engine did not start: ";

struct ShareServiceOptions {
  // The publish loop's timers; none: the application's.
  runtime::Timers* timers = nullptr;
  // Where peers connect directly; none: every local address, a port of the system's choosing.
  std::optional<engine::blobs::SocketAddress> listen;
  // False: no direct listener at all, so peers reach this PC through its relay only.
  bool direct = true;
  std::chrono::milliseconds online_wait = std::chrono::seconds(10);
  // The engine's deadlines and back-offs; none: real timers on the engine's own threads.
  std::shared_ptr<base::Timers> engine_timers = nullptr;
  // Started once the engine start has ended, either way, in this order: the access guard, the
  // storage report, the project folders, the update checker. Empty ones are skipped.
  std::vector<std::function<void(core::App&)>> engine_services;
  PublishServices publish;  // its clock is the due rule's too
};

// Starts the service on a strand of its own and returns at once; nothing waits for it. It ends
// when the runtime stops.
void start_share_service(core::App& app, ShareServiceOptions options = {});

}  // namespace montaro::shares
