// The page's downloads: queueing one (a task, since it asks the service for the folder's
// announcement), and listing, pausing, resuming and forgetting them for the window thread, which
// waits for their answer. A running download belongs to its task until that ends, so each list
// command asks the running downloads first, and only then takes the database lock.

#include <optional>
#include <string>

#include "app/commands/arg_records.hpp"
#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/core/app.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/downloads.hpp"
#include "app/core/pulls.hpp"
#include "app/core/user_error.hpp"
#include "app/places/places.hpp"
#include "app/pulls/pull_events.hpp"
#include "app/pulls/pull_rows.hpp"
#include "app/pulls/pull_run.hpp"
#include "app/pulls/pull_worker.hpp"
#include "app/pulls/queue_pull.hpp"
#include "base/try.hpp"
#include "json/records.hpp"

namespace montaro::commands::detail {

namespace {

namespace asio = boost::asio;

constexpr std::string_view k_no_such_download = "That download is no longer in the list.";

// The download's stop flag while it runs.
asio::awaitable<core::StopFlag> running_flag(core::App& app, std::int64_t id) {
  auto find = [id](core::DownloadRecords& records) -> core::StopFlag {
    auto found = records.running.find(core::PullId{id});
    return found == records.running.end() ? nullptr : found->second;
  };
  co_return co_await app.downloads().run(std::move(find));
}

base::Result<std::vector<core::PullRow>> list_pulls(Call& call, const NoArgs&) {
  std::vector<core::PullRow> rows;
  {
    auto connection = call.state->lock_database();
    MONTARO_TRY(auto read, pulls::recent_pulls(connection->db));
    rows = std::move(read);
  }
  return rows;
}

asio::awaitable<base::Result<Done>> pause_pull(Call& call, const IdArgs& args) {
  core::AppState& state = *call.state;
  // Its task sees the flag, records the pause and tells the page.
  if (auto flag = co_await running_flag(call.app, args.id)) {
    flag->store(true);
    co_return Done{};
  }
  {
    auto connection = state.lock_database();
    MONTARO_CO_TRY_VOID(pulls::set_pull_status(connection->db, args.id, "paused", std::nullopt,
                                               state.services().clock));
    if (connection->db.changes() == 0) co_return base::fail(std::string(k_no_such_download));
  }
  pulls::emit_pulls_changed(state);
  co_return Done{};
}

asio::awaitable<base::Result<Done>> resume_pull(Call& call, const IdArgs& args) {
  core::AppState& state = *call.state;
  if (co_await running_flag(call.app, args.id))
    co_return base::fail("that download is already running");
  {
    auto connection = state.lock_database();
    MONTARO_CO_TRY_VOID(pulls::requeue_pull(connection->db, args.id, state.services().clock));
    if (connection->db.changes() == 0) co_return base::fail(std::string(k_no_such_download));
  }
  pulls::emit_pulls_changed(state);
  pulls::wake_pull_worker(state);
  co_return Done{};
}

asio::awaitable<base::Result<Done>> forget_pull(Call& call, const IdArgs& args) {
  core::AppState& state = *call.state;
  if (co_await running_flag(call.app, args.id)) co_return base::fail("pause it first");
  std::optional<std::string> dest;
  {
    auto connection = state.lock_database();
    MONTARO_CO_TRY(auto deleted, pulls::delete_pull(connection->db, args.id));
    dest = std::move(deleted);
  }
  if (!dest) co_return base::fail(std::string(k_no_such_download));
  // The files it placed stay; only its partial data goes.
  if (dest) pulls::remove_partial_later(call.app, args.id, std::move(*dest));
  pulls::emit_pulls_changed(state);
  co_return Done{};
}

base::Result<std::int64_t> start_pull(Call& call, const pulls::PullRequest& request,
                                      const CoreServices& services) {
  auto log = [&services](core::AppState& state, const std::string& kind, const std::string& text,
                         std::optional<std::int64_t> ws, std::optional<std::string> project) {
    log_activity(services, state, kind, text, ws, std::move(project));
  };
  auto id = pulls::queue_pull(*call.state, request, log);
  if (!id) return base::fail(core::user_failure(*call.state, std::move(id).error()));
  return *id;
}

}  // namespace

void add_pull_commands(Dispatcher& dispatcher, Services services) {
  // Its failures are made the user's sentences in the handler (a sign-out ends the session there).
  dispatcher.add("start_pull", typed(
                                   [services](Call& call, const pulls::PullRequest& request) {
                                     return start_pull(call, request, *services);
                                   },
                                   ErrorReply::error_text));
  // A database failure is no sign-out: its text as it is.
  dispatcher.add("list_pulls", typed(list_pulls, ErrorReply::error_text));
  dispatcher.add("pause_pull", typed(pause_pull, ErrorReply::error_text));
  dispatcher.add("resume_pull", typed(resume_pull, ErrorReply::error_text));
  dispatcher.add("forget_pull", typed(forget_pull, ErrorReply::error_text));
}

}  // namespace montaro::commands::detail
