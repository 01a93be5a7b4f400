/*
 * Keeps one process-wide set of replaceable entry points behind a mutex and sends the queue's
 * timers, looks and adoptions through it. Each call works on its own copy of the set, so a swap
 * reaches later calls and not one already under way. An entry left empty falls back to the
 * application's timers or the workspace functions.
 */
#include "app/transcripts/queue_hooks.hpp"

#include <mutex>

#include "app/core/app.hpp"

namespace montaro::transcripts {
namespace {

std::mutex& hooks_mutex() {
  static std::mutex mutex;
  return mutex;
}

QueueHooks& hooks_slot() {
  static QueueHooks hooks;
  return hooks;
}

}  // namespace

QueueHooks queue_hooks() {
  const std::lock_guard lock(hooks_mutex());
  return hooks_slot();
}

void set_queue_hooks_for_tests(QueueHooks hooks) {
  const std::lock_guard lock(hooks_mutex());
  hooks_slot() = std::move(hooks);
}

void reset_queue_hooks_for_tests() { set_queue_hooks_for_tests({}); }

base::Timers& queue_timers(core::App& app) {
  QueueHooks hooks = queue_hooks();
  return hooks.timers != nullptr ? *hooks.timers : app.timers();
}

boost::asio::awaitable<SharedLook> queue_look(core::App& app, std::string key,
                                              TranscriptShare share) {
  // The copy lives in this coroutine's frame until the look ends, because a lambda coroutine reads
  // its captures from the callable that started it.
  QueueHooks hooks = queue_hooks();
  auto looking = hooks.look ? hooks.look(app, std::move(key), std::move(share))
                            : look_for_shared_transcript(app, std::move(key), std::move(share));
  co_return co_await std::move(looking);
}

boost::asio::awaitable<bool> queue_adopt(core::App& app, std::string key, TranscriptShare share) {
  QueueHooks hooks = queue_hooks();
  auto adopting = hooks.adopt ? hooks.adopt(app, std::move(key), std::move(share))
                              : adopt_shared_transcript(app, std::move(key), std::move(share));
  co_return co_await std::move(adopting);
}

}  // namespace montaro::transcripts
