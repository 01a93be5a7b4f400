#pragma once
// Carrying out the latest offload check: its confirmed copies are deleted, each only while it is
// still the file that was confirmed, the folders this empties are removed, and the deleted files
// are forgotten; one activity entry tells what was freed.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <string>

#include "app/storage/offload_delete.hpp"
#include "app/storage/pending_offload.hpp"
#include "base/error.hpp"
#include "base/timers.hpp"
#include "json/records.hpp"

namespace montaro::core {
class App;
class AppState;
}  // namespace montaro::core

namespace montaro::storage {

struct OffloadNowArgs {
  std::string nonce;
};
constexpr auto json_record(const OffloadNowArgs*) {
  return json::record<OffloadNowArgs>("OffloadNowArgs",
                                      json::field("nonce", &OffloadNowArgs::nonce));
}

inline constexpr const char* k_check_expired = "That check has expired. Check again.";

// Whether DaVinci Resolve runs on this PC; a parameter so tests need no Resolve.
using ResolveRunning = std::function<bool()>;

// Fails with the sentence that asks to close Resolve (code ResolveError::running) while it runs;
// asks on the blocking pool.
boost::asio::awaitable<base::Status> refuse_while_resolve_runs(core::App& app,
                                                               const ResolveRunning& running);

// The check of `nonce` is taken out of `slot` (which is empty afterwards whatever follows) and
// used when it is less than 600 s old on `timers`' clock. Fails with one sentence; kept files
// are listed in `changed` of a successful answer.
boost::asio::awaitable<base::Result<OffloadCounts>> offload_now(
    core::App& app, core::AppState& state, std::string nonce, base::Timers& timers,
    PendingOffloadSlot& slot, ResolveRunning resolve_running);

// "Offloaded 1 file from this PC", "Offloaded 3 files from this PC", also "0 files".
std::string offloaded_text(std::uint64_t files);

}  // namespace montaro::storage
