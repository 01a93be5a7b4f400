// `follow_changes`: one coroutine on a strand of its own. A request blocks (the HTTP client), so
// each round runs on the blocking pool; the waits between rounds are timers, which quitting
// cancels. The feed's position (`boot`, `seq`) belongs to the task alone.

#include "app/workspace/change_feed.hpp"

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <cassert>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/core/app.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/session.hpp"
#include "app/core/settings.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/server/records.hpp"
#include "json/records.hpp"
#include "json/writer.hpp"

namespace montaro::workspace {
namespace {

namespace asio = boost::asio;
using std::chrono::milliseconds;
using std::chrono::seconds;

constexpr milliseconds k_signed_out_wait = seconds(3);
constexpr milliseconds k_error_wait = seconds(5);
constexpr milliseconds k_no_feed_wait = seconds(300);
// The service holds a poll until something changes or its own wait runs out, so the feed allows
// longer than the client's usual limit.
constexpr milliseconds k_request_limit = seconds(45);

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// The boot token as sent: nothing but ASCII letters and digits, so it needs no escaping.
std::string query_boot(std::string_view boot) {
  std::string out;
  for (char c : boot) {
    if (is_ascii_alnum(c)) out += c;
  }
  return out;
}

enum class Outcome {
  good,     // a valid answer
  error,    // no answer, an error status or a body that is no `Changes`
  no_feed,  // 404: this service has no change feed
};

struct Reading {
  Outcome outcome = Outcome::error;
  server::Changes changes;
};

Reading read_reply(const base::Result<server::HttpReply>& reply) {
  if (!reply) return {};
  if (reply->status == 404) return {Outcome::no_feed, {}};
  if (reply->status < 200 || reply->status > 299 || reply->body_error) return {};
  auto changes = json::read_text<server::Changes>(reply->body);
  if (!changes) return {};
  return {Outcome::good, std::move(*changes)};
}

// What the page learns of a change: the workspaces it touched and whether this account made it.
struct ServerChanged {
  std::vector<server::WorkspaceId> workspaces;
  bool mine = false;
};
constexpr auto json_record(const ServerChanged*) {
  return json::record<ServerChanged>("ServerChanged",
                                     json::field("workspaces", &ServerChanged::workspaces),
                                     json::field("mine", &ServerChanged::mine));
}

std::string server_changed_payload(const server::Changes& changes) {
  return json::to_json(ServerChanged{changes.workspaces, changes.mine});
}

// Owned by its coroutine; the stop hook holds it weakly.
class FeedTask {
 public:
  FeedTask(runtime::Runtime& runtime, runtime::Timers& timers,
           std::shared_ptr<core::AppState> state, FeedHooks hooks)
      : runtime_(runtime),
        state_(std::move(state)),
        hooks_(std::move(hooks)),
        strand_(asio::make_strand(runtime::io_context(runtime))),
        timer_(timers.make()) {}

  static void start(std::shared_ptr<FeedTask> task) {
    std::weak_ptr<FeedTask> weak = task;
    task->runtime_.on_stop([weak] {
      if (auto held = weak.lock()) asio::post(held->strand_, [held] { held->on_stop(); });
    });
    auto strand = task->strand_;
    asio::co_spawn(strand, run(std::move(task)), asio::detached);
  }

 private:
  static asio::awaitable<void> run(std::shared_ptr<FeedTask> task) {
    for (;;) {
      auto round = [task] { return task->round(); };
      std::optional<milliseconds> pause =
          co_await runtime::spawn_blocking(task->runtime_, std::move(round));
      assert(task->strand_.running_in_this_thread());
      if (task->ended()) co_return;
      if (!pause) continue;
      co_await runtime::wait(*task->timer_, *pause);
      if (task->ended()) co_return;
    }
  }

  // One round, on the blocking pool: the wait before the next one, none for at once.
  std::optional<milliseconds> round() {
    core::AppState& state = *state_;
    if (!core::get_setting(state, "session_token")) {
      boot_.clear();  // the next session starts with a first poll
      return k_signed_out_wait;
    }
    const bool first_poll = boot_.empty();
    const server::ApiClient client = server::session_client(state);
    server::HttpRequest request;
    request.url = client.base_url + "/v1/changes?since=" + std::to_string(seq_) +
                  "&boot=" + query_boot(boot_);
    request.bearer_token = client.token;
    request.time_limit = k_request_limit;
    request.abandon = [this] { return runtime_.stopping(); };
    Reading answer = read_reply(hooks_.send ? hooks_.send(*client.http, request)
                                            : server::http_exchange(*client.http, request));
    if (answer.outcome == Outcome::error) return k_error_wait;
    if (answer.outcome == Outcome::no_feed) return k_no_feed_wait;

    boot_ = std::move(answer.changes.boot);
    seq_ = answer.changes.seq;
    const bool reported = !answer.changes.workspaces.empty() || answer.changes.mine;
    core::AppServices& services = state.services();
    services.docs_cache.feed_answered(first_poll || reported);
    // A first answer only gives the position: what changed before it was fetched anyway.
    if (first_poll || !reported || runtime_.stopping()) return std::nullopt;

    services.key_wake.wake();
    (void)state.events().emit("server-changed", server_changed_payload(answer.changes));
    (void)state.events().emit("access-changed", "null");
    services.storage_wake.wake();
    services.project_folders_wake.wake();
    return std::nullopt;
  }

  // On the strand.
  void on_stop() {
    assert(strand_.running_in_this_thread());
    stopped_ = true;
    timer_->cancel();
  }
  bool ended() const { return stopped_ || runtime_.stopping(); }

  runtime::Runtime& runtime_;
  const std::shared_ptr<core::AppState> state_;
  const FeedHooks hooks_;
  asio::strand<asio::io_context::executor_type> strand_;
  const std::unique_ptr<runtime::Timer> timer_;
  bool stopped_ = false;
  // Touched only by rounds, which run one after another.
  std::string boot_;
  std::uint64_t seq_ = 0;
};

}  // namespace

void start_change_feed(core::App& app, runtime::Timers& timers, FeedHooks hooks) {
  auto state = app.state();
  if (!state) return;
  FeedTask::start(std::make_shared<FeedTask>(app.runtime(), timers, std::move(state), std::move(hooks)));
}

void start_change_feed(core::App& app) { start_change_feed(app, app.timers(), {}); }

}  // namespace montaro::workspace
