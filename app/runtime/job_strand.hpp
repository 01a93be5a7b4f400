#pragma once
// A strand over the runtime's blocking pool, for a service that owns its state: the jobs handed
// to it run one at a time in the order handed in, each on a blocking-pool thread, so a job may
// make service requests and touch the owned state without a lock. A job never waits for a
// coroutine (`wait_for_coroutine` refuses to, see `in_strand_job`): that coroutine might need a
// job of the same strand, or of another strand whose job waits for this one, and would wait for
// good. So no strand's job ever waits for another's.
//
// Its strand must go before the pool does: the runtime keeps the one owner (`make_job_strand`)
// until it begins to stop; everyone else holds it weakly.

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>

#include <functional>
#include <memory>
#include <type_traits>

#include "app/runtime/runtime.hpp"
#include "base/set_once.hpp"
#include "base/spawn_blocking.hpp"

namespace montaro::runtime {

class JobStrand {
 public:
  explicit JobStrand(boost::asio::thread_pool& pool) : strand_(boost::asio::make_strand(pool)) {}

  // Runs `job` in its turn and resumes the caller on its own executor with its answer, or with
  // what it threw. Pass `job` as a named variable.
  template <class Job>
  boost::asio::awaitable<std::invoke_result_t<Job&>> run(Job job) {
    auto in_turn = [job = std::move(job)]() mutable -> std::invoke_result_t<Job&> {
      const JobMark mark;
      return job();
    };
    return base::spawn_blocking_on(strand_, std::move(in_turn));
  }

  // Hands `job` in and returns at once.
  void post(std::function<void()> job) {
    boost::asio::post(strand_, [job = std::move(job)] {
      const JobMark mark;
      job();
    });
  }

 private:
  // Marks the thread as running a job while it lives.
  struct JobMark {
    JobMark();
    ~JobMark();
    JobMark(const JobMark&) = delete;
    JobMark& operator=(const JobMark&) = delete;
  };

  boost::asio::strand<boost::asio::thread_pool::executor_type> strand_;
};

// A strand that the runtime holds until its stop begins; once it has begun, the answer is
// already let go (the weak pointer is empty).
std::weak_ptr<JobStrand> make_job_strand(Runtime& runtime);

// The strand a service keeps in `cell`, made with `make_job_strand` on the first call (of two
// first callers side by side, both get the one the cell kept); empty once the runtime has begun
// to stop.
std::shared_ptr<JobStrand> job_strand_in(base::SetOnce<std::weak_ptr<JobStrand>>& cell,
                                         Runtime& runtime);

}  // namespace montaro::runtime
