/*
 * Keeps the strand in the state's services, so callers passing the same state queue on the same
 * strand.
 */
#include "app/workspace/activity_jobs.hpp"

#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"

namespace montaro::workspace {

std::shared_ptr<runtime::JobStrand> activity_jobs(core::App& app, core::AppState& state) {
  return runtime::job_strand_in(state.services().activity_jobs, app.runtime());
}

}  // namespace montaro::workspace
