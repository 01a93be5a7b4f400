#include "app/keys/key_jobs.hpp"

#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"

namespace montaro::keys {

std::shared_ptr<runtime::JobStrand> key_jobs(core::App& app, core::AppState& state) {
  auto& cell = state.services().key_jobs;
  // Two first callers side by side: the cell keeps the first, and both use it.
  if (!cell.is_set()) (void)cell.set(runtime::make_job_strand(app.runtime()));
  return cell.get()->lock();
}

}  // namespace montaro::keys
