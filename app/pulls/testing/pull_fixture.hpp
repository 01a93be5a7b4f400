#pragma once
// For the tests of running downloads: one application core on a real runtime and database, the
// download hooks made quick (short waits, a recorded activity log, an announcement the test sets),
// rows inserted the way a queued download is, and a coroutine run to its end.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "app/core/activity.hpp"
#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/pulls/pull_hooks.hpp"
#include "app/pulls/pull_rows.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "tests/support/test_state.hpp"

namespace montaro::pulls::testing {

using namespace std::chrono_literals;

// The row's columns a test looks at.
struct RowState {
  std::string status;
  std::optional<std::string> error;
  std::int64_t next_try_at = 0;
  std::int64_t attempts = 0;
  std::optional<std::string> note;
  std::optional<std::string> detail;
};

class PullFixture : public ::testing::Test {
 public:
  PullFixture() { app.install_state(t.state); }
  ~PullFixture() override { runtime.shutdown(); }

  // Quick waits, a clock the test holds, the activity log recorded, the announcement of `shared`.
  PullHooks hooks() {
    PullHooks h;
    h.timing.changed_check_wait = 1ms;
    h.timing.worker_period = 5ms;
    h.timing.stop_check_wait = 1ms;
    h.timing.clock = &clock;
    h.log_activity = [this](core::AppState&, const std::string& kind, const std::string& text,
                            std::optional<std::int64_t> workspace,
                            std::optional<std::string> project) {
      std::lock_guard lock(mutex);
      logged.push_back({0, kind, text, workspace, std::move(project)});
    };
    h.announcement =
        [this](core::AppState&, std::int64_t,
               std::string_view) -> base::Result<std::optional<shares::ShareAnnouncement>> {
      std::lock_guard lock(mutex);
      ++announcement_reads;
      if (announcement_failure) return base::fail(*announcement_failure);
      if (announcement_error) return base::fail(*announcement_error);
      return shared;
    };
    return h;
  }

  std::int64_t insert(const std::string& dest,
                      const std::optional<std::string>& paths = std::nullopt,
                      const std::string& label = "Footage", const std::string& ticket = "ticket") {
    auto connection = t.state->lock_database();
    auto done = connection->db.run(
        "INSERT INTO pulls (ticket, dest, paths, status, created_at, updated_at, label) VALUES "
        "(?1, ?2, ?3, 'queued', ?4, ?4, ?5)",
        ticket, dest, paths, now(), label);
    EXPECT_TRUE(done) << done.error().full_text();
    return connection->db.last_insert_rowid();
  }
  void sql(const std::string& statement) {
    auto connection = t.state->lock_database();
    auto done = connection->db.exec(statement);
    ASSERT_TRUE(done) << statement << ": " << done.error().full_text();
  }
  // As the start leaves a row: running, its attempts counted.
  void set_running(std::int64_t id, std::int64_t attempts) {
    sql("UPDATE pulls SET status = 'running', attempts = " + std::to_string(attempts) +
        " WHERE id = " + std::to_string(id));
  }
  RowState row(std::int64_t id) {
    auto connection = t.state->lock_database();
    auto query = connection->db.query(
        "SELECT status, error, next_try_at, attempts, note, detail FROM pulls WHERE id = ?1", id);
    EXPECT_TRUE(query);
    RowState r;
    auto found = query->step();
    if (!found || !*found) {
      r.status = "none";
      return r;
    }
    r.status = *query->column_text(0);
    if (auto e = query->column_text(1)) r.error = *e;
    r.next_try_at = *query->column_int(2);
    r.attempts = *query->column_int(3);
    if (auto n = query->column_text(4)) r.note = *n;
    if (auto d = query->column_text(5)) r.detail = *d;
    return r;
  }
  std::vector<core::Activity> activity() {
    std::lock_guard lock(mutex);
    return logged;
  }
  int count(std::string_view event) {
    int n = 0;
    for (const auto& e : t.events->events()) n += e.first == event ? 1 : 0;
    return n;
  }
  std::int64_t now() const { return unix_now(PullTiming{.clock = &clock}); }

  template <class T>
  T run(boost::asio::awaitable<T> work) {
    return runtime::wait_for_coroutine(runtime, std::move(work));
  }

  base::ManualClock clock;
  runtime::Runtime runtime{2, 4};
  core::App app{runtime};
  test::TestState t;
  std::mutex mutex;
  std::vector<core::Activity> logged;
  std::optional<shares::ShareAnnouncement> shared;
  std::optional<std::string> announcement_error;
  std::optional<base::Error> announcement_failure;  // one with a code; before announcement_error
  int announcement_reads = 0;
};

}  // namespace montaro::pulls::testing
