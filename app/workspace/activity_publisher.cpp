#include "app/workspace/activity_publisher.hpp"

#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "app/core/app.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/workspace/activity_publish.hpp"

namespace montaro::workspace {

namespace {

// Owned by the hook and by the drain under way. It holds the state weakly: the hook lives in the
// state.
class Publisher : public std::enable_shared_from_this<Publisher> {
 public:
  Publisher(runtime::Runtime& runtime, std::weak_ptr<core::AppState> state, PublishRun run)
      : runtime_(runtime), state_(std::move(state)), run_(std::move(run)) {}

  void request(std::int64_t workspace) {
    std::lock_guard lock(mutex_);
    if (stopped_ || !waiting_.insert(workspace).second) return;
    order_.push_back(workspace);
    if (draining_) return;
    draining_ = true;
    // Under the lock, so the stop hook (which takes it) can't let the runtime go in between.
    runtime_.spawn_blocking([self = shared_from_this()] { self->drain(); });
  }

  void stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    order_.clear();
    waiting_.clear();
  }

 private:
  void drain() {
    for (;;) {
      std::int64_t workspace = 0;
      {
        std::lock_guard lock(mutex_);
        if (stopped_ || order_.empty()) {
          draining_ = false;
          return;
        }
        workspace = order_.front();
        order_.pop_front();
        waiting_.erase(workspace);
      }
      if (run_) {
        run_(workspace);
      } else if (auto state = state_.lock()) {
        publish_activity(*state, workspace);
      }
    }
  }

  runtime::Runtime& runtime_;
  const std::weak_ptr<core::AppState> state_;
  const PublishRun run_;
  std::mutex mutex_;
  std::deque<std::int64_t> order_;  // first asked, first run
  std::set<std::int64_t> waiting_;  // the workspaces in `order_`
  bool draining_ = false;
  bool stopped_ = false;
};

}  // namespace

void start_activity_publisher(core::App& app, PublishRun run) {
  auto state = app.state();
  if (!state) return;
  auto publisher = std::make_shared<Publisher>(app.runtime(), state, std::move(run));
  app.runtime().on_stop([weak = std::weak_ptr<Publisher>(publisher)] {
    if (auto held = weak.lock()) held->stop();
  });
  state->services().publish_activity_hook.set(
      [publisher](std::int64_t workspace) { publisher->request(workspace); });
}

}  // namespace montaro::workspace
