#include "app/runtime/job_strand.hpp"

#include "app/runtime/runtime_asio.hpp"

namespace montaro::runtime {

namespace {
thread_local bool t_in_strand_job = false;
}  // namespace

bool in_strand_job() { return t_in_strand_job; }

JobStrand::JobMark::JobMark() { t_in_strand_job = true; }
JobStrand::JobMark::~JobMark() { t_in_strand_job = false; }

std::weak_ptr<JobStrand> make_job_strand(Runtime& runtime) {
  auto strand = std::make_shared<JobStrand>(blocking_pool(runtime));
  std::weak_ptr<JobStrand> weak = strand;
  // Let go when the stop begins, before the pool is joined; at once when it has begun.
  runtime.on_stop([held = std::move(strand)]() mutable { held.reset(); });
  return weak;
}

std::shared_ptr<JobStrand> job_strand_in(base::SetOnce<std::weak_ptr<JobStrand>>& cell,
                                         Runtime& runtime) {
  if (!cell.is_set()) (void)cell.set(make_job_strand(runtime));
  return cell.get()->lock();
}

}  // namespace montaro::runtime
