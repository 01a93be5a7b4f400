#include "engine/access_task.hpp"

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/use_awaitable.hpp>

#include <mutex>
#include <type_traits>
#include <vector>

#include "base/spawn_blocking.hpp"
#include "engine/blobs/collection.hpp"
#include "engine/blobs/detail/on_strand.hpp"
#include "engine/blobs/detail/runner.hpp"

namespace montaro::engine {

namespace asio = boost::asio;

struct AccessTasks::Impl {
  explicit Impl(base::Executors executors) : runner(executors) {}

  // Declared in build order: the strand is made on the runner's context.
  blobs::detail::Runner runner;
  blobs::detail::Strand strand = runner.make_strand();
  std::mutex mutex;
  std::vector<std::weak_ptr<net::UpdateStream>> updates;
  std::vector<std::weak_ptr<net::ProviderEvents>> events;
  bool closed = false;

  template <class T>
  void watch(std::vector<std::weak_ptr<T>>& list, const std::shared_ptr<T>& channel) {
    std::lock_guard lock(mutex);
    // A request allowed just as everything closes must not keep its follower waiting.
    if (closed) channel->close();
    std::erase_if(list, [](const std::weak_ptr<T>& w) { return w.expired(); });
    list.push_back(channel);
  }
};

namespace {

void answer(const net::ProviderEvent& event, net::Answer value) {
  // The provider may have stopped waiting; nothing to do then.
  if (event.answer) event.answer->set(value);
}

// The children a fetch of a hash sequence selects, read after the answer was given. Once it
// selects a file, the empty files of the share come with it: a receiver never asks for those (every
// store holds zero bytes), yet it counts them among the files it got. Any failure only empties the
// list. Blocking: it reads the store.
std::vector<blobs::Hash> selected_children(blobs::BlobStore& store, const blobs::Hash& hash,
                                           const net::RangeSpec& ranges) {
  auto sequence = store.read(hash);
  if (!sequence) return {};
  auto children = blobs::split_hash_sequence(*sequence);
  if (!children) return {};
  std::vector<blobs::Hash> out;
  bool any_file = false;
  for (std::size_t k = 0; k < children->size(); ++k) {
    if (ranges.at(k + 1).empty()) continue;
    out.push_back((*children)[k]);
    any_file = any_file || k + 1 >= blobs::first_file_position;
  }
  if (!any_file) return out;
  for (std::size_t k = blobs::first_file_position - 1; k < children->size(); ++k)
    if ((*children)[k] == blobs::empty_hash() && ranges.at(k + 1).empty())
      out.push_back((*children)[k]);
  return out;
}

struct Followed {
  std::shared_ptr<NodeAccess> access;
  std::uint64_t connection_id = 0;
  std::uint64_t request_id = 0;
  std::shared_ptr<net::UpdateStream> updates;
};

// The send was logged when the request was allowed, so that its connection's close, the next
// event, always finds it.
asio::awaitable<void> follow_updates(AccessTasks::Impl& impl, Followed f) {
  blobs::detail::expect_on(impl.strand);
  std::optional<std::uint64_t> current;
  while (auto update = co_await f.updates->async_receive(asio::use_awaitable))
    f.access->note_transfer_update(f.connection_id, f.request_id, current, *update);
  f.access->finish_send(f.connection_id, f.request_id);
}

asio::awaitable<void> follow_fetch(AccessTasks::Impl& impl, Followed f, blobs::BlobStore& store,
                                   blobs::Hash hash, net::RangeSpec ranges, bool children) {
  if (children) {
    auto pick = [&store, &hash, &ranges] { return selected_children(store, hash, ranges); };
    std::vector<blobs::Hash> selected =
        co_await base::spawn_blocking(impl.runner.blocking_pool(), std::move(pick));
    f.access->add_send_hashes(f.connection_id, selected);
  }
  co_await follow_updates(impl, std::move(f));
}

void spawn_follower(AccessTasks::Impl& impl, const Followed& f, asio::awaitable<void> follower) {
  impl.watch(impl.updates, f.updates);
  // Refused only once everything stopped: nobody would read the updates then.
  if (!impl.runner.spawn(impl.strand, std::move(follower))) {
    f.updates->close();
    f.access->finish_send(f.connection_id, f.request_id);
  }
}

asio::awaitable<void> access_task(AccessTasks::Impl& impl,
                                  std::shared_ptr<net::ProviderEvents> events,
                                  std::shared_ptr<NodeAccess> access, blobs::BlobStore& store) {
  blobs::detail::expect_on(impl.strand);
  while (auto event = co_await events->async_receive(asio::use_awaitable)) {
    std::visit(
        [&](auto& data) {
          using T = std::decay_t<decltype(data)>;
          if constexpr (std::is_same_v<T, net::ConnectionOpened>) {
            bool ok = access->accept_connection(data.connection_id, data.endpoint);
            answer(*event, ok ? net::Answer::allow : net::Answer::refuse);
          } else if constexpr (std::is_same_v<T, net::ConnectionClosed>) {
            access->connection_closed(data.connection_id);
          } else if constexpr (std::is_same_v<T, net::FetchRequested>) {
            bool children = reaches_children(data.ranges);
            const net::Answer judged =
                access->judge_request(data.connection_id, {data.hash}, children);
            answer(*event, judged);
            if (judged != net::Answer::allow || !data.updates) return;
            access->log_send(
                data.connection_id, data.request_id,
                children ? std::vector<blobs::Hash>{} : std::vector<blobs::Hash>{data.hash});
            const Followed f{access, data.connection_id, data.request_id, data.updates};
            spawn_follower(impl, f, follow_fetch(impl, f, store, data.hash, data.ranges, children));
          } else if constexpr (std::is_same_v<T, net::FetchManyRequested>) {
            std::vector<blobs::Hash> logged;
            for (std::size_t i = 0; i < data.hashes.size(); ++i)
              if (!data.ranges.at(i).empty()) logged.push_back(data.hashes[i]);
            const net::Answer judged =
                access->judge_request(data.connection_id, data.hashes, false);
            answer(*event, judged);
            if (judged != net::Answer::allow || !data.updates) return;
            access->log_send(data.connection_id, data.request_id, logged);
            const Followed f{access, data.connection_id, data.request_id, data.updates};
            spawn_follower(impl, f, follow_updates(impl, f));
          } else if constexpr (std::is_same_v<T, net::ObserveRequested>) {
            answer(*event, access->judge_request(data.connection_id, {data.hash}, false));
          } else if constexpr (std::is_same_v<T, net::PushRequested>) {
            answer(*event, net::Answer::refuse);
          } else if constexpr (std::is_same_v<T, net::ThrottleQuery>) {
            answer(*event, net::Answer::go_on);
          }
        },
        event->data);
  }
  // The provider is gone, and with it every connection.
  access->all_connections_closed();
}

}  // namespace

AccessTasks::AccessTasks(base::Executors executors) : impl_(std::make_unique<Impl>(executors)) {}

AccessTasks::~AccessTasks() {
  close();
  join();
}

void AccessTasks::close() {
  std::vector<std::shared_ptr<net::ProviderEvents>> events;
  std::vector<std::shared_ptr<net::UpdateStream>> updates;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->closed = true;
    for (auto& w : impl_->events)
      if (auto e = w.lock()) events.push_back(e);
    for (auto& w : impl_->updates)
      if (auto u = w.lock()) updates.push_back(u);
  }
  for (auto& e : events) e->close();
  for (auto& u : updates) u->close();
}

void AccessTasks::join() {
  // Followers are started by the task, so new ones may start while it drains.
  impl_->runner.wait_idle();
  impl_->runner.stop();
}

bool reaches_children(const net::RangeSpec& ranges) {
  const auto& e = ranges.entries;
  bool alone = e.size() == 2 && e[0].position == 0 && e[1].position == 1 && e[1].ranges.empty();
  return !alone;
}

std::shared_ptr<net::ProviderEvents> spawn_access_task(AccessTasks& tasks,
                                                       std::shared_ptr<NodeAccess> access,
                                                       blobs::BlobStore& store) {
  auto& impl = *tasks.impl_;
  auto events = std::make_shared<net::ProviderEvents>(provider_event_capacity);
  impl.watch(impl.events, events);
  if (!impl.runner.spawn(impl.strand, access_task(impl, events, std::move(access), store)))
    events->close();
  return events;
}

}  // namespace montaro::engine
