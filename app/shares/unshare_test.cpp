/*
 * Checks how far unshare_each gets when one share of two can't be removed. The fixture gives both
 * a row and a table entry, then adds a trigger that aborts deleting row 1. Rows left, "unshared"
 * activity entries and table entries together show which step each share reached.
 */
#include "app/shares/unshare.hpp"

#include <gtest/gtest.h>

#include "app/core/activity.hpp"
#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/shares/watch_share.hpp"
#include "tests/support/fake_shell.hpp"
#include "tests/support/test_state.hpp"
#include "tests/support/held_shares.hpp"

namespace montaro::shares {
namespace {

namespace fs = std::filesystem;

// Two shares of one workspace, the first of which can't be removed: its row is held by a trigger.
class UnshareEach : public ::testing::Test {
 protected:
  UnshareEach() {
    app.install_state(t.state);
    for (std::int64_t id : {1, 2}) {
      const fs::path folder = t.dir / ("Share " + std::to_string(id));
      fs::create_directories(folder);
      {
        // The block ends the hold on the database before watch_share, whose blocking part takes
        // the same lock while this thread waits for it.
        auto connection = t.state->lock_database();
        EXPECT_TRUE(connection->db.run(
            "INSERT INTO shares (id, folder, created_at, workspace_id) VALUES (?1, ?2, 0, 8)", id,
            folder.string()));
      }
      runtime::wait_for_coroutine(runtime, watch_share(app, id, folder.string(), 8, std::nullopt));
    }
    auto connection = t.state->lock_database();
    EXPECT_TRUE(connection->db.exec(
        "CREATE TRIGGER keep_1 BEFORE DELETE ON shares WHEN old.id = 1 BEGIN SELECT RAISE(ABORT, "
        "'the first share is held'); END"));
  }
  // `t` and `app` are destroyed before `runtime`, so its work is stopped here while they still
  // exist.
  ~UnshareEach() override { runtime.shutdown(); }

  std::int64_t rows() {
    auto connection = t.state->lock_database();
    return connection->db.query_int("SELECT COUNT(*) FROM shares").value();
  }
  std::int64_t stopped_entries() {
    auto connection = t.state->lock_database();
    return connection->db.query_int("SELECT COUNT(*) FROM activity WHERE kind = 'unshared'").value();
  }

  test::FakeShell shell;
  runtime::Runtime runtime{2};
  core::App app{shell, runtime};
  test::TestState t;
};

TEST_F(UnshareEach, DeletingAWorkspaceGoesOnPastAFailure) {
  auto done =
      runtime::wait_for_coroutine(runtime, unshare_each(app, {1, 2}, UnshareFailure::go_on));
  ASSERT_FALSE(done);
  EXPECT_EQ(base::error_text(done.error()), "the first share is held");
  EXPECT_EQ(rows(), 1);  // only the held one is left
  // The activity entry is written before the row is deleted, so the held share has one too.
  EXPECT_EQ(stopped_entries(), 2);
}

TEST_F(UnshareEach, DeletingAProjectStopsAtTheFirstFailure) {
  auto done = runtime::wait_for_coroutine(runtime, unshare_each(app, {1, 2}, UnshareFailure::stop));
  ASSERT_FALSE(done);
  EXPECT_EQ(base::error_text(done.error()), "the first share is held");
  EXPECT_EQ(rows(), 2);
  // Only share 1 was begun. Its table entry is gone although its row stayed; share 2 keeps both.
  EXPECT_EQ(stopped_entries(), 1);
  auto held = test::hold_shares(app);
  EXPECT_FALSE(held->contains(1));
  EXPECT_TRUE(held->contains(2));
}

TEST_F(UnshareEach, AnswersSuccessWhenEveryShareWent) {
  {
    auto connection = t.state->lock_database();
    ASSERT_TRUE(connection->db.exec("DROP TRIGGER keep_1"));
  }
  // Id 3 has neither row nor entry and still counts as success. With `stop`, an error on any
  // earlier id would leave rows behind.
  auto done =
      runtime::wait_for_coroutine(runtime, unshare_each(app, {2, 1, 3}, UnshareFailure::stop));
  EXPECT_TRUE(done);
  EXPECT_EQ(rows(), 0);
}

}  // namespace
}  // namespace montaro::shares
