#include "app/workspace/activity_publisher.hpp"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <set>
#include <utility>

#include "app/core/app.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/workspace/activity_jobs.hpp"
#include "app/workspace/activity_publish.hpp"

namespace montaro::workspace {

namespace {

// Owned by the hook and by the jobs handed to the strand. It holds the state and the strand
// weakly: the hook lives in the state, and the strand is the runtime's. The queue is touched only
// by jobs on the activity strand, and each run is a job of its own there.
class Publisher : public std::enable_shared_from_this<Publisher> {
 public:
  Publisher(std::weak_ptr<runtime::JobStrand> jobs, std::weak_ptr<core::AppState> state,
            PublishRun run)
      : jobs_(std::move(jobs)), state_(std::move(state)), run_(std::move(run)) {}

  void request(std::int64_t workspace) {
    if (stopped_) return;
    hand_in([self = shared_from_this(), workspace] { self->enqueue(workspace); });
  }

  void stop() { stopped_ = true; }

 private:
  // Once the runtime has begun to stop there is no strand, and nothing more is handed in.
  void hand_in(std::function<void()> job) {
    if (auto jobs = jobs_.lock()) jobs->post(std::move(job));
  }

  void enqueue(std::int64_t workspace) {
    if (stopped_ || !waiting_.insert(workspace).second) return;
    order_.push_back(workspace);
    if (draining_) return;
    draining_ = true;
    hand_in([self = shared_from_this()] { self->run_next(); });
  }

  // One run, then the next in a job of its own, so the moves and deletions handed in meanwhile
  // take their turn in between.
  void run_next() {
    if (stopped_ || order_.empty()) {
      draining_ = false;
      return;
    }
    const std::int64_t workspace = order_.front();
    order_.pop_front();
    waiting_.erase(workspace);
    if (run_) {
      run_(workspace);
    } else if (auto state = state_.lock()) {
      publish_activity(*state, workspace);
    }
    hand_in([self = shared_from_this()] { self->run_next(); });
  }

  const std::weak_ptr<runtime::JobStrand> jobs_;
  const std::weak_ptr<core::AppState> state_;
  const PublishRun run_;
  std::atomic<bool> stopped_{false};
  std::deque<std::int64_t> order_;  // first asked, first run
  std::set<std::int64_t> waiting_;  // the workspaces in `order_`
  bool draining_ = false;
};

}  // namespace

void start_activity_publisher(core::App& app, PublishRun run) {
  auto state = app.state();
  if (!state) return;
  auto jobs = activity_jobs(app, *state);
  auto publisher = std::make_shared<Publisher>(jobs, state, std::move(run));
  app.runtime().on_stop([weak = std::weak_ptr<Publisher>(publisher)] {
    if (auto held = weak.lock()) held->stop();
  });
  state->services().publish_activity_hook.set(
      [publisher](std::int64_t workspace) { publisher->request(workspace); });
}

}  // namespace montaro::workspace
