#pragma once
// The reconciler of shared transcripts: moves documents kept under the older, unblinded id to the
// blinded one, for the documents this user's PCs wrote (and, for a workspace's owner, those of
// PCs that have left). A document that does not decode is never moved or deleted.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <chrono>

#include "app/runtime/timers.hpp"

namespace montaro::core {
class App;
}

namespace montaro::transcripts {

inline constexpr std::chrono::milliseconds k_docs_first_wait = std::chrono::seconds(60);
inline constexpr std::chrono::milliseconds k_docs_rest = std::chrono::seconds(3600);

// One sweep over every workspace of the signed-in user; every failure is quiet and skips.
boost::asio::awaitable<void> transcript_docs_sweep(core::App& app);

// The task on `timers`: the first sweep `k_docs_first_wait` after the start, each later one
// `k_docs_first_wait` + `k_docs_rest` after the previous one ended, until the runtime stops.
void start_transcript_docs_task(core::App& app, runtime::Timers& timers);

}  // namespace montaro::transcripts
