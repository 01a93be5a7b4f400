#pragma once
// The activity strand of a state: publishing runs and the steps of moving and deleting items
// that rewrite activity rows and documents each run there as one job, so no run writes from rows
// half moved or puts back a document being deleted. A job never waits for the share table, as no
// strand's job waits for a coroutine (app/runtime/job_strand.hpp).

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <type_traits>

#include "app/core/app.hpp"
#include "app/runtime/job_strand.hpp"
#include "app/runtime/runtime_asio.hpp"

namespace montaro::core {
class AppState;
}  // namespace montaro::core

namespace montaro::workspace {

// The state's activity strand, made on the first call; empty once the runtime has begun to stop.
std::shared_ptr<runtime::JobStrand> activity_jobs(core::App& app, core::AppState& state);

// Runs blocking `job` as one job on the activity strand and resumes with its answer. Once the
// runtime has begun to stop there is no strand: the job goes to the blocking pool on its own, in
// no turn (no new publishing run begins then, but one under way may still end beside it). Pass
// `job` as a named variable.
template <class Job>
boost::asio::awaitable<std::invoke_result_t<Job&>> in_activity_turn(core::App& app,
                                                                    core::AppState& state, Job job) {
  auto jobs = activity_jobs(app, state);
  if (!jobs) co_return co_await runtime::spawn_blocking(app.runtime(), std::move(job));
  auto step = jobs->run(std::move(job));
  jobs.reset();  // the strand is the runtime's to let go of
  co_return co_await std::move(step);
}

}  // namespace montaro::workspace
