#pragma once
// What becomes of a download whose attempt failed: paused when the user stopped it, waiting for a
// retry with a growing delay when the other PC can't be reached or the transfer broke, queued
// again at once when files changed on the other PC, failed with a sentence saying what to do
// otherwise. The kind of failure is read from the error's code, never from its text.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/pulls/pull_hooks.hpp"
#include "base/error.hpp"

namespace montaro::core {
class App;
}

namespace montaro::pulls {

enum class FailureKind {
  cancelled,      // its stop flag was set (a pause)
  verify_failed,  // a received file did not match the sender's manifest
  unreachable,    // no connection to the sharing PC
  not_allowed,    // the sharing PC refused
  no_right,       // the sharing PC refused: the person may not download it there
  interrupted,    // the transfer broke
  no_space,       // the drive that receives the files is full: waiting would not help
  kept_out,       // a link or a file in the destination kept files out; the engine says which
  other,          // anything else: this PC's disk, a bad ticket, the engine not started
};
FailureKind failure_kind(const base::Error& error);

struct RetryDelay {
  std::int64_t secs = 0;
  std::string words;  // "30 s", "1 min"
};
// By the attempts made so far (1 at the first failure).
RetryDelay retry_delay(const PullTiming& timing, std::int64_t attempts);
// " Next try in 30 s."
std::string retry_suffix(const RetryDelay& delay);

// The sentence of a failed SHA-256 check, naming the differing files the error is about.
std::string verify_sentence(const std::vector<std::string>& names);
// The sentence for a refused write, a missing drive or folder, or a full drive, from the error's
// own errno code or else the code its text reports (engine::blobs::reported_os_code); none for
// anything else.
std::optional<std::string> os_sentence(const base::Error& error);

// Records the outcome in the download's row (and, for some, the activity log). Runs after the
// download left the running downloads; its last write happens only while the row is still this
// attempt's running row, so a pause, resume or removal made meanwhile is kept. Emits nothing.
boost::asio::awaitable<void> pull_failed(core::App& app, std::int64_t id, std::int64_t attempts,
                                         base::Error error, PullHooks hooks = {});

}  // namespace montaro::pulls
