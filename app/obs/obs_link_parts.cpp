/*
 * Carries replies, messages and events between the link's tasks and its handles. A request leaves
 * a slot in the table and its text in the writer's queue; the reader takes the slot out by id and
 * completes it, or closes the table, which completes the rest. Each class changes its state under
 * its own mutex and calls resumes and listeners after letting it go, since these may come back for
 * the same lock.
 */
#include "app/obs/obs_link_parts.hpp"

namespace montaro::obs::detail {

namespace asio = boost::asio;

void ReplySlot::complete(ObsReply reply) {
  std::optional<base::Resume<ObsReply>> waiter;
  {
    std::lock_guard lock(mutex_);
    if (done_) return;
    done_ = true;
    // The reply can come before wait() has parked; it is then kept for wait() to pick up.
    if (!waiter_) {
      early_ = std::move(reply);
      return;
    }
    waiter.swap(waiter_);
  }
  (*waiter)(std::move(reply));
}

asio::awaitable<ObsReply> ReplySlot::wait() {
  co_return co_await base::async_park<ObsReply>(asio::use_awaitable, [this](base::Resume<ObsReply> resume) {
    std::unique_lock lock(mutex_);
    if (early_) {
      ObsReply reply = std::move(*early_);
      early_.reset();
      lock.unlock();
      resume(std::move(reply));
      return;
    }
    // Stored under the same lock as the check of early_, so a reply can't slip in between and be
    // missed.
    waiter_ = std::move(resume);
  });
}

bool WaitingTable::insert(const std::string& id, std::shared_ptr<ReplySlot> slot) {
  std::lock_guard lock(mutex_);
  if (closed_) return false;
  waiting_[id] = std::move(slot);
  return true;
}

std::shared_ptr<ReplySlot> WaitingTable::take(const std::string& id) {
  std::lock_guard lock(mutex_);
  auto it = waiting_.find(id);
  if (it == waiting_.end()) return nullptr;
  std::shared_ptr<ReplySlot> slot = std::move(it->second);
  waiting_.erase(it);
  return slot;
}

bool WaitingTable::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

void WaitingTable::close() {
  std::map<std::string, std::shared_ptr<ReplySlot>, std::less<>> ended;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ended.swap(waiting_);
  }
  for (auto& [id, slot] : ended) slot->complete({ObsReply::Kind::closed, {}});
}

WriterQueue::Push WriterQueue::push(std::string message) {
  std::optional<base::Resume<std::optional<std::string>>> waiter;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return Push::closed;
    // pop() parks only on an empty queue, so the message goes straight to the writer and max_
    // doesn't matter. With max_ at 2 and no writer parked, a third push is refused.
    if (waiter_) {
      waiter.swap(waiter_);
    } else {
      if (messages_.size() >= max_) return Push::full;
      messages_.push_back(std::move(message));
      return Push::queued;
    }
  }
  (*waiter)(std::optional<std::string>(std::move(message)));
  return Push::queued;
}

asio::awaitable<std::optional<std::string>> WriterQueue::pop() {
  using Next = std::optional<std::string>;
  co_return co_await base::async_park<Next>(asio::use_awaitable, [this](base::Resume<Next> resume) {
    std::unique_lock lock(mutex_);
    // Looked at before closed_, so what was queued before close() is still handed out.
    if (!messages_.empty()) {
      Next next(std::move(messages_.front()));
      messages_.pop_front();
      lock.unlock();
      resume(std::move(next));
      return;
    }
    if (closed_) {
      lock.unlock();
      resume(Next());
      return;
    }
    waiter_ = std::move(resume);
  });
}

void WriterQueue::close() {
  std::optional<base::Resume<std::optional<std::string>>> waiter;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    waiter.swap(waiter_);
  }
  if (waiter) (*waiter)(std::nullopt);
}

EventQueue::~EventQueue() {
  if (on_gone_) on_gone_();
}

std::optional<ObsEvent> EventQueue::try_pop() {
  std::lock_guard lock(mutex_);
  if (events_.empty()) return std::nullopt;
  ObsEvent event = std::move(events_.front());
  events_.pop_front();
  return event;
}

bool EventQueue::ended() const {
  std::lock_guard lock(mutex_);
  return ended_ && events_.empty();
}

std::optional<std::string> EventQueue::end_reason() const {
  std::lock_guard lock(mutex_);
  return reason_;
}

void EventQueue::on_ready(std::function<void()> listener) {
  std::lock_guard lock(mutex_);
  listener_ = std::move(listener);
}

bool EventQueue::push(ObsEvent event) {
  {
    std::lock_guard lock(mutex_);
    // An ended queue drops the event but returns true, since false would make the caller report an
    // overflow.
    if (ended_) return true;
    if (events_.size() >= max_) return false;
    events_.push_back(std::move(event));
  }
  tell();
  return true;
}

void EventQueue::end(std::optional<std::string> reason) {
  {
    std::lock_guard lock(mutex_);
    if (ended_) return;
    ended_ = true;
    reason_ = std::move(reason);
  }
  tell();
}

void EventQueue::tell() {
  std::function<void()> listener;
  {
    std::lock_guard lock(mutex_);
    listener = listener_;
  }
  if (listener) listener();
}

}  // namespace montaro::obs::detail
