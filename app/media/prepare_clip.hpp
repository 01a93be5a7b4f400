#pragma once
// The front door of review preparation: a clip's answer at once from its cache, from its status
// entry, or from what it can do without the encoder; and at most one job per clip, the jobs of
// several clips taking turns on one first-come-first-served lock.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/media/prepare_status.hpp"
#include "app/media/probe.hpp"
#include "base/async_mutex.hpp"
#include "base/error.hpp"

namespace montaro::core {
class App;
}

namespace montaro::media {

inline constexpr std::string_view k_not_reviewable_text =
    "Only a sound or video file on this PC can be reviewed.";

struct PrepareRequest {
  std::filesystem::path path;  // absolute; its name says sound or video (the caller checked)
  std::optional<std::string> sha256;
  bool again = false;  // start over when the clip's last job failed
  bool copy = false;   // a review copy of the picture, even when the clip plays as it is
};

// One clip prepared at a time: each job holds this from the start of its work until its outcome
// is recorded, and the jobs get it in the order they were started.
base::AsyncMutex& prepare_lock();

// The record that plays the clip itself: "direct" with the clip as its video when the player is
// there and the probe has a picture, else the probe's own kind ("direct" or "none").
Ready direct_ready(const std::filesystem::path& path, bool player, const Probe& probe);

// What the clip can do without the encoder: "done" when nothing needs it, else "needsFfmpeg"
// with what does. `probe` is the first probe's answer, none when it failed.
PrepareStatus without_encoder(const std::filesystem::path& path, bool player, bool copy,
                              const std::optional<Probe>& probe);

// The whole of `review_prepare`: never waits for a job. The clip must be an existing file
// (a link to one counts), else "Only a sound or video file on this PC can be reviewed.".
boost::asio::awaitable<base::Result<PrepareStatus>> prepare_review_clip(core::App& app,
                                                                        PrepareRequest request);

}  // namespace montaro::media
