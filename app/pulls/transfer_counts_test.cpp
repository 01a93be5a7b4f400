// The transfers badge over a real `pulls` table, the state's download progress and the stored
// send history; no engine runs here.

#include "app/pulls/transfer_counts.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "app/core/app_state.hpp"
#include "app/runtime/runtime.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "tests/support/test_state.hpp"
#include "app/core/app.hpp"

namespace montaro::pulls {
namespace {

using namespace std::chrono_literals;

// The clock stands at 1,000,000 s, which puts the cut-off for unsent sends at 913,600,000 ms.
class TransferCountsTest : public ::testing::Test {
 protected:
  TransferCountsTest() { clock.set_system(std::chrono::system_clock::time_point(1'000'000s)); }

  // Every row gets created_at 0, so the time does not tell newer rows from older ones; the tests
  // insert them with rising ids.
  void pull(std::int64_t id, const char* status, std::optional<std::string> paths,
            std::optional<std::string> expected = std::nullopt,
            std::optional<std::int64_t> verified = std::nullopt) {
    auto connection = t.state->lock_database();
    auto st = connection->db.run(
        "INSERT INTO pulls (id, ticket, dest, paths, status, created_at, updated_at, verified_ok, "
        "expected) VALUES (?1, 'blob', '/dest', ?2, ?3, 0, 0, ?4, ?5)",
        id, paths, std::string(status), verified, expected);
    ASSERT_TRUE(st) << st.error().full_text();
  }
  // Writes the state's map directly, as a pair of files to fetch and files fetched. The entry then
  // takes the place of the row's own lists.
  void progress(std::int64_t id, std::uint64_t to_fetch, std::uint64_t fetched) {
    (*t.state->download_progress().lock())[core::PullId{id}] = {to_fetch, fetched};
  }
  // The index is empty, so no hash could count as a shared file to send.
  TransferCounts counts() { return transfer_counts_blocking(*t.state, {}, clock); }

  test::TestState t;
  base::ManualClock clock;
};

TEST_F(TransferCountsTest, FilesToDownloadFromTheChosenPathsOrTheProgress) {
  // The empty table comes first, to show that all four numbers start from zero.
  EXPECT_EQ(counts(), TransferCounts{});
  pull(1, "queued", "[]");                     // 1: nothing chosen counts one
  pull(2, "waiting", R"(["a.mov","b.mov"])");  // 2
  pull(3, "running", R"(["1","2","3","4","5","6","7","8","9","10","11","12"])");
  progress(3, 10, 10);  // 0, whatever the paths say
  pull(4, "running", std::nullopt);
  progress(4, 3, 5);                                                   // 0, not negative
  pull(5, "queued", std::nullopt, R"({"a":"h1","b":"h2","c":"h3"})");  // 3
  pull(6, "queued", "not json", R"({"a":"h1","b":"h2","c":"h3"})");    // 3
  pull(7, "queued", R"([1,2])", "[]");                                 // neither readable: 1
  pull(8, "done", R"(["a"])");                                         // finished: not counted
  pull(9, "running", R"(["a"])");
  progress(9, 5, 2);  // 3
  // The sum is 13. Row 6 reaches its `expected` map because its paths are not JSON; in row 7 the
  // list holds numbers and the map is a list, so both fail and the minimum of one applies.
  EXPECT_EQ(counts().download, 1u + 2 + 0 + 0 + 3 + 3 + 1 + 3);
}

// Three of the six rows count: the paused one, the failed one and the one with verified_ok 0.
// "interrupted" is not among the stopped states.
TEST_F(TransferCountsTest, StoppedDownloadsAmongTheNewest200) {
  pull(1, "paused", std::nullopt);
  pull(2, "failed", std::nullopt);
  pull(3, "done", std::nullopt, std::nullopt, 0);  // its check failed
  pull(4, "done", std::nullopt);                   // not recorded
  pull(5, "done", std::nullopt, std::nullopt, 1);
  pull(6, "interrupted", std::nullopt);
  EXPECT_EQ(counts().stopped, 3u);
  // Ids 10 to 209 are exactly 200 rows, just enough to push all of the first six out of the
  // window.
  for (std::int64_t id = 10; id < 210; ++id) pull(id, "done", std::nullopt);
  EXPECT_EQ(counts().stopped, 0u) << "the stopped ones are older than the newest 200";
}

TEST_F(TransferCountsTest, AnUnreadableDownloadsTableCountsNothing) {
  pull(1, "queued", "[]");
  pull(2, "paused", std::nullopt);
  {
    auto connection = t.state->lock_database();
    // SQLite keeps text that is not a number as text even in an integer column, so the update
    // succeeds and the fault shows only when the row is read.
    ASSERT_TRUE(connection->db.run("UPDATE pulls SET created_at = 'soon' WHERE id = 2"));
    ASSERT_TRUE(connection->db.run("UPDATE pulls SET id = id WHERE id = 1"));
  }
  EXPECT_EQ(counts().stopped, 0u) << "a column of the wrong type fails the whole read";
  // Row 2 is paused and so not among the unfinished downloads. Their read does not meet the bad
  // column, and row 1 still counts its minimum of one.
  EXPECT_EQ(counts().download, 1u);
}

// The two sends lie an hour to either side of the cut-off, 23 and 25 hours back, and differ
// otherwise only in their ids. Each has two of three files left, yet the answer is 1, because
// `unsent` counts sends and not files.
TEST_F(TransferCountsTest, UnsentCountsStoppedSendsOfTheLastDayFromTheHistory) {
  // The same moment as the fixture's clock, in milliseconds; the two must change together.
  const std::uint64_t now_ms = 1'000'000'000;
  auto stored = [&](const char* id, std::uint64_t updated) {
    return std::string(R"({"id":")") + id +
           R"(","person":"p","device":"d","folder":"/f","files":3,"filesDone":1,"bytes":3,"sent":1,)"
           R"("state":"stopped","startedMs":1,"updatedMs":)" +
           std::to_string(updated) + R"(,"next":")" + id + R"("})";
  };
  t.set("send_history", "[" + stored("1-1", now_ms - 23 * 3'600'000) + "," +
                            stored("1-2", now_ms - 25 * 3'600'000) + "]");
  auto got = counts();
  EXPECT_EQ(got.unsent, 1u);
  EXPECT_EQ(got.send, 0u) << "no engine runs";
}

// The coroutine runs on the runtime's threads while get() blocks this one. Waiting here also keeps
// the local app and runtime alive until the coroutine has ended.
TEST_F(TransferCountsTest, TheAsynchronousFormAnswersTheSame) {
  pull(1, "queued", R"(["a","b"])");
  runtime::Runtime runtime{2};
  core::App app{runtime};
  auto answered = boost::asio::co_spawn(runtime::io_context(runtime),
                                        transfer_counts(app, *t.state, clock), boost::asio::use_future);
  EXPECT_EQ(answered.get(), (TransferCounts{2, 0, 0, 0}));
  // The blocking form reads the same state, so equal numbers show that the two agree; the text
  // also fixes the names and order of the JSON fields.
  EXPECT_EQ(json::to_json(counts()), R"({"download":2,"send":0,"stopped":0,"unsent":0})");
}

}  // namespace
}  // namespace montaro::pulls
