/*
 * Takes provider events one at a time on one thread, has NodeAccess judge connections and
 * requests, and hands the verdict back through the event. An allowed fetch that carries an update
 * stream gets a thread of its own, which logs the send and then passes the updates to NodeAccess
 * until the stream ends. AccessTasks owns these threads but holds the channels weakly, just to be
 * able to close them. Shutdown must close before it joins, since the threads block in receive
 * until their channel ends.
 */
#include "engine/access/access_task.hpp"

#include <atomic>
#include <type_traits>
#include <utility>

#include "engine/collection.hpp"

namespace montaro::engine {

namespace {

// Drops the entries whose channel is gone, so the lists don't grow with each request served. The
// caller holds mutex_.
template <class T>
void prune(std::vector<std::weak_ptr<T>>& list) {
  std::erase_if(list, [](const std::weak_ptr<T>& w) { return w.expired(); });
}

void answer(const net::ProviderEvent& event, net::Answer value) {
  // The provider may have stopped waiting; nothing to do then.
  if (event.answer) event.answer->set(value);
}

// The children a fetch of a hash sequence selects, read after the answer was given. Any failure
// only empties the list.
std::vector<Hash> selected_children(BlobStore& store, const Hash& hash,
                                    const net::RangeSpec& ranges) {
  auto sequence = store.read(hash);
  if (!sequence) return {};
  auto children = split_hash_sequence(*sequence);
  if (!children) return {};
  std::vector<Hash> out;
  // Position 0 is the sequence itself, so child k sits at k + 1: with children A, B, C and ranges
  // only at 0 and 2, just B is listed.
  for (std::size_t k = 0; k < children->size(); ++k)
    if (!ranges.at(k + 1).empty()) out.push_back((*children)[k]);
  return out;
}

void follow_updates(NodeAccess& access, std::uint64_t connection_id, std::uint64_t request_id,
                    net::UpdateStream& updates) {
  // Kept across the loop, because later updates belong to the blob that the last started update
  // moved it to.
  std::optional<std::uint64_t> current;
  while (auto update = updates.receive())
    access.note_transfer_update(connection_id, request_id, current, *update);
  access.finish_send(connection_id, request_id);
}

}  // namespace

// --- threads
// --------------------------------------------------------------------------------------

AccessTasks::~AccessTasks() {
  close();
  join();
}

void AccessTasks::spawn(std::function<void()> task) {
  std::lock_guard lock(mutex_);
  // Finished followers are joined as new ones start, so a long-running engine keeps no dead
  // threads.
  std::erase_if(threads_, [](Worker& w) {
    // A live thread must not be joined here: the caller may be the access task, itself in this
    // list, and a wait under mutex_ would block close(), which is what ends a follower.
    if (!w.done->load()) return false;
    w.thread.join();
    return true;
  });
  // On the heap and shared, because the Worker moves when the vector grows while the thread still
  // has to reach the flag.
  auto done = std::make_shared<std::atomic<bool>>(false);
  threads_.push_back({std::thread([task = std::move(task), done] {
                        task();
                        done->store(true);
                      }),
                      done});
}

// One lock covers closed_ and the list, so a stream is either listed when close() walks it or
// finds closed_ set here; none slips between.
void AccessTasks::watch(std::shared_ptr<net::UpdateStream> updates) {
  std::lock_guard lock(mutex_);
  // A request allowed just as everything closes must not keep its follower waiting.
  if (closed_) updates->close();
  prune(updates_);
  updates_.push_back(std::move(updates));
}

void AccessTasks::watch(std::shared_ptr<net::ProviderEvents> events) {
  std::lock_guard lock(mutex_);
  if (closed_) events->close();
  prune(events_);
  events_.push_back(std::move(events));
}

void AccessTasks::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  for (auto& w : events_)
    if (auto e = w.lock()) e->close();
  for (auto& w : updates_)
    if (auto u = w.lock()) u->close();
}

void AccessTasks::join() {
  // Followers are started by the access task, so keep going until no thread is left.
  for (;;) {
    // Joined without the lock, since the access task may need it in spawn or watch before it can
    // end. Followers it adds while the first pass joins it are picked up by the next pass.
    std::vector<Worker> threads;
    {
      std::lock_guard lock(mutex_);
      threads.swap(threads_);
    }
    if (threads.empty()) return;
    for (auto& w : threads)
      if (w.thread.joinable()) w.thread.join();
  }
}

// --- judging ----------------------------------------------------------------------------------

bool reaches_children(const net::RangeSpec& ranges) {
  const auto& e = ranges.entries;
  // Only this exact form counts as the blob alone; a single entry at 0, or a third entry, is
  // judged as reaching children.
  bool alone = e.size() == 2 && e[0].position == 0 && e[1].position == 1 && e[1].ranges.empty();
  return !alone;
}

std::shared_ptr<net::ProviderEvents> spawn_access_task(AccessTasks& tasks,
                                                       std::shared_ptr<NodeAccess> access,
                                                       BlobStore& store) {
  auto events = std::make_shared<net::ProviderEvents>(provider_event_capacity);
  // Registered before the thread starts, so a close() at any moment can end the channel and join()
  // doesn't wait forever.
  tasks.watch(events);
  tasks.spawn([events, access = std::move(access), &store, &tasks] {
    access_task(*events, access, store, tasks);
  });
  return events;
}

void access_task(net::ProviderEvents& events, const std::shared_ptr<NodeAccess>& access,
                 BlobStore& store, AccessTasks& tasks) {
  while (auto event = events.receive()) {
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
            bool ok = access->check_request(data.connection_id, {data.hash}, children);
            answer(*event, ok ? net::Answer::allow : net::Answer::refuse);
            // Leaves only the visitor; the loop goes on with the next event. Without an update
            // stream an allowed fetch is not logged.
            if (!ok || !data.updates) return;
            tasks.watch(data.updates);
            // The follower gets its own copies, as the event is gone once the loop moves on.
            tasks.spawn([access, &store, hash = data.hash, ranges = data.ranges, children,
                         connection = data.connection_id, request = data.request_id,
                         updates = data.updates] {
              follow_fetch(*access, store, hash, ranges, children, connection, request, *updates);
            });
          } else if constexpr (std::is_same_v<T, net::FetchManyRequested>) {
            std::vector<Hash> logged;
            // Hashes with empty ranges are left out of the log, yet the check below judges the
            // full list. There is no sequence in front here, so hash i uses position i, not i + 1.
            for (std::size_t i = 0; i < data.hashes.size(); ++i)
              if (!data.ranges.at(i).empty()) logged.push_back(data.hashes[i]);
            bool ok = access->check_request(data.connection_id, data.hashes, false);
            answer(*event, ok ? net::Answer::allow : net::Answer::refuse);
            if (!ok || !data.updates) return;
            tasks.watch(data.updates);
            tasks.spawn([access, logged = std::move(logged), connection = data.connection_id,
                         request = data.request_id, updates = data.updates]() mutable {
              follow_fetch_many(std::move(logged), *access, connection, request, *updates);
            });
          } else if constexpr (std::is_same_v<T, net::ObserveRequested>) {
            bool ok = access->check_request(data.connection_id, {data.hash}, false);
            answer(*event, ok ? net::Answer::allow : net::Answer::refuse);
          } else if constexpr (std::is_same_v<T, net::PushRequested>) {
            answer(*event, net::Answer::refuse);
          } else if constexpr (std::is_same_v<T, net::ThrottleQuery>) {
            answer(*event, net::Answer::go_on);
          }
        },
        event->data);
  }
}

void follow_fetch(NodeAccess& access, BlobStore& store, const Hash& hash,
                  const net::RangeSpec& ranges, bool children, std::uint64_t connection_id,
                  std::uint64_t request_id, net::UpdateStream& updates) {
  // The store is read here, on the follower's thread, so a slow read doesn't hold up the judging
  // of other events. If it fails, the send is still logged, with no hashes.
  std::vector<Hash> logged =
      children ? selected_children(store, hash, ranges) : std::vector<Hash>{hash};
  access.log_send(connection_id, request_id, logged);
  follow_updates(access, connection_id, request_id, updates);
}

void follow_fetch_many(std::vector<Hash> hashes, NodeAccess& access, std::uint64_t connection_id,
                       std::uint64_t request_id, net::UpdateStream& updates) {
  access.log_send(connection_id, request_id, hashes);
  follow_updates(access, connection_id, request_id, updates);
}

}  // namespace montaro::engine
