#pragma once
// The key-making strand of a state: making or opening the user key, a start-over, a key upkeep
// round's visit of the workspaces and the keying of a workspace being created each run there as
// one job, so this application never makes a key twice side by side and a round never works from
// a listing that a creation is changing. A job never waits for another key job.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <system_error>
#include <type_traits>

#include "app/core/app.hpp"
#include "app/runtime/job_strand.hpp"
#include "base/error.hpp"

namespace montaro::core {
class AppState;
}  // namespace montaro::core

namespace montaro::keys {

// The state's key-making strand, made on the first call; empty once the runtime has begun to stop.
std::shared_ptr<runtime::JobStrand> key_jobs(core::App& app, core::AppState& state);

// Runs blocking `job` (answering a `base::Result`) as one job on the key-making strand and
// resumes with its answer. Once the runtime has begun to stop there is no strand and the job is
// not run: keys are never made out of turn. Pass `job` as a named variable.
template <class Job>
boost::asio::awaitable<std::invoke_result_t<Job&>> in_key_turn(core::App& app,
                                                               core::AppState& state, Job job) {
  auto jobs = key_jobs(app, state);
  if (!jobs) {
    co_return base::fail(base::Error("the program is stopping",
                                     std::make_error_code(std::errc::operation_canceled)));
  }
  auto step = jobs->run(std::move(job));
  jobs.reset();  // the strand is the runtime's to let go of
  co_return co_await std::move(step);
}

}  // namespace montaro::keys
