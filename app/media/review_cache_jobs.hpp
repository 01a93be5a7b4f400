#pragma once
// Which review preparations are working now, as far as emptying the cache needs to know: a job
// holds a `WorkingJob` from the moment its status turns "working" until its outcome is recorded,
// and the cache is not emptied while one is held.

namespace montaro::media {

class WorkingJob {
 public:
  WorkingJob();
  ~WorkingJob();
  WorkingJob(const WorkingJob&) = delete;
  WorkingJob& operator=(const WorkingJob&) = delete;
};

// True while any `WorkingJob` of this process is held.
bool any_job_working();

}  // namespace montaro::media
