/*
 * Keeps one process-wide atomic count, raised and lowered by the lifetime of each `WorkingJob`, so
 * any thread can ask without a lock.
 */
#include "app/media/review_cache_jobs.hpp"

#include <atomic>
#include <cstddef>

namespace montaro::media {
namespace {

std::atomic<std::size_t>& working_jobs() {
  static std::atomic<std::size_t> count{0};
  return count;
}

}  // namespace

WorkingJob::WorkingJob() { working_jobs().fetch_add(1); }
WorkingJob::~WorkingJob() { working_jobs().fetch_sub(1); }

bool any_job_working() { return working_jobs().load() != 0; }

}  // namespace montaro::media
