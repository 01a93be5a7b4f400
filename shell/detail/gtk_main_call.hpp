#pragma once
// A step run on the GTK main thread for a caller that waits for its answer: at once when the
// caller is on that thread, else posted to it. Included only by shell/gtk_*.cpp.

#include <functional>
#include <future>
#include <memory>
#include <string>
#include <string_view>

#include "shell/detail/gtk_shell.hpp"

namespace montaro::shell::detail {

// Answers the waiting caller exactly once, also when the task is dropped unrun at shutdown.
template <class T>
class PendingAnswer {
 public:
  PendingAnswer(std::shared_ptr<std::promise<base::Result<T>>> promise, std::string_view unanswered)
      : promise_(std::move(promise)), unanswered_(unanswered) {}
  PendingAnswer(const PendingAnswer&) = delete;
  PendingAnswer& operator=(const PendingAnswer&) = delete;
  ~PendingAnswer() {
    if (promise_) promise_->set_value(base::fail(std::string(unanswered_)));
  }
  void set(base::Result<T> answer) {
    promise_->set_value(std::move(answer));
    promise_.reset();
  }

 private:
  std::shared_ptr<std::promise<base::Result<T>>> promise_;
  std::string unanswered_;
};

template <class T>
base::Result<T> call_on_main(GtkShell& shell, std::function<base::Result<T>()> step,
                             std::string_view unanswered) {
  if (shell.on_main_thread()) return step();
  auto promise = std::make_shared<std::promise<base::Result<T>>>();
  auto answer = promise->get_future();
  auto pending = std::make_shared<PendingAnswer<T>>(promise, unanswered);
  shell.post([pending, step = std::move(step)] { pending->set(step()); });
  pending.reset();
  return answer.get();
}

}  // namespace montaro::shell::detail
