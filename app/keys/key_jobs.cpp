/*
 * Hands out the one key-making strand that a state keeps in its services, run by the app's
 * runtime.
 */
#include "app/keys/key_jobs.hpp"

#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"

namespace montaro::keys {

std::shared_ptr<runtime::JobStrand> key_jobs(core::App& app, core::AppState& state) {
  return runtime::job_strand_in(state.services().key_jobs, app.runtime());
}

}  // namespace montaro::keys
