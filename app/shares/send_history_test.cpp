// The send history over a real settings table: what is stored, what gives way to its record,
// and which stopped send a new one takes up.

#include "app/shares/send_history.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "app/core/settings.hpp"
#include "tests/support/test_state.hpp"

namespace montaro::shares {
namespace {

// Person and device default to the same values as in `record`, so a row and a record match on both
// unless a case changes one.
SendRow row(std::string id, std::string state, std::uint64_t started, std::uint64_t updated,
            std::vector<std::string> hashes = {}, std::optional<std::string> next = std::nullopt,
            std::string person = "kim@example.com", std::string device = "Edit PC") {
  SendRow r;
  r.id = std::move(id);
  r.person = std::move(person);
  r.device = std::move(device);
  r.folder = "/footage";
  r.files = 3;
  // Reads `state`, as `r.sent` does, so both must come before `state` is moved into the row.
  r.files_done = state == "done" ? 3 : 1;
  r.bytes = 300;
  r.sent = state == "done" ? 300 : 100;
  r.state = std::move(state);
  r.started_ms = started;
  r.updated_ms = updated;
  r.hashes = std::move(hashes);
  r.next = std::move(next);
  return r;
}

// Filled by position in the member order of `SentRecord`. The counts are the same for every state,
// as no test depends on them here.
SentRecord record(std::string id, std::string state, std::uint64_t started, std::uint64_t updated,
                  std::optional<std::string> next = std::nullopt,
                  std::string person = "kim@example.com") {
  return {std::move(id), std::move(person), "Edit PC", "/footage", 3, 1, 300, 100,
          std::move(state), started, updated, std::move(next), std::nullopt};
}

// Runs each test on a settings table of its own, since GoogleTest builds a new fixture, and with
// it a new `t`, for every test.
class SendHistoryTest : public ::testing::Test {
 protected:
  // Empty means that the key was never written, which the tests use to show that an update stored
  // nothing.
  std::optional<std::string> stored() { return core::get_setting(*t.state, "send_history"); }
  void store(const std::vector<SentRecord>& records) { t.set("send_history", json::to_json(records)); }
  // A key that was never written reads as no records.
  std::vector<SentRecord> records() {
    return json::read_text<std::vector<SentRecord>>(stored().value_or("[]")).value();
  }
  std::vector<SendRow> update(std::vector<SendRow> rows) {
    return send_history_update(*t.state, std::move(rows));
  }

  test::TestState t;
};

std::vector<std::string> ids(const std::vector<SendRow>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.id);
  return out;
}

// The sends 1-1 and 1-2 both start at 100, so they keep the order in which they were given,
// although 1-1 was updated much later. That shows the sort goes by start alone and is stable.
TEST_F(SendHistoryTest, SendingRowsComeBackByStartAndNothingIsWritten) {
  auto rows = update({row("1-3", "sending", 300, 310), row("1-1", "sending", 100, 900),
                      row("1-2", "sending", 100, 200)});
  EXPECT_EQ(ids(rows), (std::vector<std::string>{"1-1", "1-2", "1-3"}));
  for (const auto& r : rows) EXPECT_FALSE(r.continues);
  EXPECT_FALSE(stored());
}

// The first update returns the row itself, with its hashes, and stores a record. In the second
// update the row is done and recorded, so it is erased and the answer is rebuilt from the record.
TEST_F(SendHistoryTest, AFinishedSendIsStoredOnceAndThenStandsForItsRow) {
  auto first = update({row("1-1", "done", 100, 400, {"h1"})});
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].hashes, std::vector<std::string>{"h1"});
  // Keys in order; `next` and `continues` left out when absent.
  EXPECT_EQ(stored(), R"([{"id":"1-1","person":"kim@example.com","device":"Edit PC","folder":"/footage",)"
                      R"("files":3,"filesDone":3,"bytes":300,"sent":300,"state":"done","startedMs":100,)"
                      R"("updatedMs":400}])");

  // Later the engine's row has moved on; the stored record is what is shown.
  auto later = row("1-1", "done", 100, 999, {"h1"});
  // A value unlike the stored 300, so the check on `sent` below shows which of the two was
  // returned.
  later.sent = 5;
  auto second = update({later});
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].state, "done");
  EXPECT_EQ(second[0].sent, 300u);
  EXPECT_EQ(second[0].updated_ms, 400u);
  // Worked out from the record as 400 - 100; the later row's 999 plays no part.
  EXPECT_EQ(second[0].active_ms, 300u);
  // Hashes are not part of the record, so a row rebuilt from it has none.
  EXPECT_TRUE(second[0].hashes.empty());
  EXPECT_FALSE(second[0].current);
  EXPECT_FALSE(second[0].route);
}

// The new send shares the hash h1 with the stopped one and would fit otherwise; only the absent
// `next` keeps the two apart.
TEST_F(SendHistoryTest, AStoppedSendIsKeptOnlyWithANext) {
  auto rows = update({row("1-1", "stopped", 100, 200, {"h1", "h2"}),
                      row("1-2", "sending", 300, 300, {"h1"})});
  EXPECT_FALSE(stored());
  // Index 1 is the send 1-2, because the rows come back sorted by start, 100 before 300.
  EXPECT_FALSE(rows[1].continues) << "a stopped send without a next is no candidate";

  // The same stopped send under a new id, now with a `next`, is stored.
  update({row("1-3", "stopped", 100, 200, {"h1", "h2"}, "h2")});
  auto kept = records();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].next, "h2");
  EXPECT_EQ(kept[0].state, "stopped");
}

// The record 0-1 has no `next` and 0-2 has one. Both stay in the settings until the finished send
// 1-1 causes a write, which then holds 1-1 (updated at 400) ahead of 0-2 (updated at 30).
TEST_F(SendHistoryTest, StoredRecordsWithoutUseAreDroppedAtTheNextWriteOnly) {
  store({record("0-1", "stopped", 10, 20), record("0-2", "stopped", 10, 30, "h9")});
  // Nothing added: nothing written, the useless record is only left out of the answer.
  auto rows = update({});
  EXPECT_EQ(ids(rows), std::vector<std::string>{"0-2"});
  EXPECT_EQ(rows[0].state, "stopped");
  // Still two, as the update above had nothing to add.
  EXPECT_EQ(records().size(), 2u);
  update({row("1-1", "done", 100, 400)});
  auto kept = records();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].id, "1-1");
  EXPECT_EQ(kept[1].id, "0-2");
}

// The texts are no JSON at all, a record with its fields missing, an object in place of the list,
// and a record that is complete but names `id` twice. Each makes the whole history count as empty.
TEST_F(SendHistoryTest, AnUnreadableHistoryCountsAsEmptyAndIsReplaced) {
  for (const char* bad : {"not json", R"([{"id":"0-1"}])", R"({"id":"0-1"})",
                          R"([{"id":"0-1","id":"0-2","person":"","device":"","folder":"","files":1,)"
                          R"("filesDone":1,"bytes":1,"sent":1,"state":"done","startedMs":1,"updatedMs":1}])"}) {
    t.set("send_history", bad);
    EXPECT_TRUE(update({}).empty()) << bad;
  }
  // The last unreadable text is still stored at this point, and the write replaces it.
  update({row("1-1", "done", 100, 400)});
  EXPECT_EQ(records().size(), 1u);
}

TEST_F(SendHistoryTest, ANullNextOrContinuesReadsAsAbsent) {
  t.set("send_history",
        R"([{"id":"0-1","person":"p","device":"d","folder":"/f","files":2,"filesDone":2,"bytes":9,)"
        R"("sent":9,"state":"done","startedMs":5,"updatedMs":7,"next":null,"continues":null}])");
  auto rows = update({});
  ASSERT_EQ(rows.size(), 1u);
  // 7 - 5, from the stored times.
  EXPECT_EQ(rows[0].active_ms, 2u);
  EXPECT_FALSE(rows[0].next);
}

// The 50 stored records have update times from 1000 down to 951. The new send, at 5000, makes 51
// and goes to the front, so the cut removes 0-49 with its 951 and leaves 0-48 last.
TEST_F(SendHistoryTest, FiftyRecordsAtMostTheOldestActivityGoesFirst) {
  std::vector<SentRecord> full;
  for (std::uint64_t n = 0; n < 50; ++n) full.push_back(record("0-" + std::to_string(n), "done", 1, 1000 - n));
  store(full);
  update({row("1-1", "done", 100, 5000)});
  auto kept = records();
  ASSERT_EQ(kept.size(), 50u);
  EXPECT_EQ(kept.front().id, "1-1");
  EXPECT_EQ(kept.back().id, "0-48");
}

// The records started at 1, before the row's 5, and still come after it: they are appended once
// the rows are sorted, newest update first as stored.
TEST_F(SendHistoryTest, RecordsFollowTheRowsInStoredOrder) {
  store({record("0-2", "done", 1, 50), record("0-1", "done", 1, 40)});
  EXPECT_EQ(ids(update({row("1-1", "sending", 5, 5)})),
            (std::vector<std::string>{"1-1", "0-2", "0-1"}));
}

// Which stopped send a new send takes up.
struct TakeUp {
  const char* name;
  std::vector<SentRecord> stored;
  std::vector<SendRow> rows;
  // Rows that should take up nothing are simply not listed.
  std::map<std::string, std::string> continues;  // row id -> the id it takes up
};

// Joins the settings fixture with the case table, so that each case starts from its own empty
// settings.
class TakingUp : public SendHistoryTest, public ::testing::WithParamInterface<TakeUp> {};

TEST_P(TakingUp, ChoosesTheFittingCandidate) {
  const auto& c = GetParam();
  // Written even when the case has no records, as an empty list.
  store(c.stored);
  std::map<std::string, std::string> got;
  std::set<std::string> live;
  for (const auto& r : c.rows) live.insert(r.id);
  for (const auto& r : update(c.rows)) {
    // Records come back as rows too and can carry a `continues` of their own, as 0-2 does in
    // AlreadyTakenUpByAStoredSend. Only the links of the rows passed in are compared.
    if (r.continues && live.contains(r.id)) got[r.id] = *r.continues;
  }
  // Compares the whole map, so an unexpected link fails the case as well as a missing one.
  EXPECT_EQ(got, c.continues);
}

// Most cases change one condition of the first, where 1-1 starts at 30, after 0-1 at 10, and has
// its `next` h2 among its hashes. With equal starts of 30 the strict comparison rejects the
// candidate. In EarlierNewSendTakesItOnly the rows are given latest first, yet 1-1 (30) is matched
// before 1-2 (40), which then finds 0-1 taken. In LatestStartWins a start of 15 beats 10. In the
// last case the send is recorded but sending again, so its row stays and the recorded link to
// itself does not block it.
INSTANTIATE_TEST_SUITE_P(
    Cases, TakingUp,
    ::testing::Values(
        TakeUp{"StoredStoppedSend", {record("0-1", "stopped", 10, 20, "h2")},
               {row("1-1", "sending", 30, 30, {"h2", "h3"})}, {{"1-1", "0-1"}}},
        TakeUp{"LiveStoppedSend", {},
               {row("1-2", "sending", 30, 30, {"h2"}), row("1-1", "stopped", 10, 20, {"h1", "h2"}, "h2")},
               {{"1-2", "1-1"}}},
        TakeUp{"EarlierNewSendTakesItOnly", {record("0-1", "stopped", 10, 20, "h2")},
               {row("1-2", "sending", 40, 40, {"h2"}), row("1-1", "sending", 30, 30, {"h2"})},
               {{"1-1", "0-1"}}},
        TakeUp{"NeverItself", {}, {row("1-1", "stopped", 10, 20, {"h2"}, "h2")}, {}},
        TakeUp{"SameMillisecondDoesNotFit", {record("0-1", "stopped", 30, 30, "h2")},
               {row("1-1", "sending", 30, 30, {"h2"})}, {}},
        TakeUp{"OtherPerson", {record("0-1", "stopped", 10, 20, "h2", "ann@example.com")},
               {row("1-1", "sending", 30, 30, {"h2"})}, {}},
        TakeUp{"NextNotAmongTheHashes", {record("0-1", "stopped", 10, 20, "h2")},
               {row("1-1", "sending", 30, 30, {"h3"})}, {}},
        TakeUp{"DoneSendIsNoCandidate", {record("0-1", "done", 10, 20, "h2")},
               {row("1-1", "sending", 30, 30, {"h2"})}, {}},
        TakeUp{"LatestStartWins",
               {record("0-1", "stopped", 10, 20, "h2"), record("0-2", "stopped", 15, 20, "h2")},
               {row("1-1", "sending", 30, 30, {"h2"})}, {{"1-1", "0-2"}}},
        TakeUp{"EqualStartsTheLaterCandidate",
               {record("0-1", "stopped", 10, 20, "h2"), record("0-2", "stopped", 10, 20, "h2")},
               {row("1-1", "sending", 30, 30, {"h2"})}, {{"1-1", "0-2"}}},
        TakeUp{"AlreadyTakenUpByAStoredSend",
               {SentRecord{"0-2", "kim@example.com", "Edit PC", "/footage", 3, 3, 300, 300, "done",
                           20, 25, std::nullopt, "0-1"},
                record("0-1", "stopped", 10, 20, "h2")},
               {row("1-1", "sending", 30, 30, {"h2"})}, {}},
        TakeUp{"TakenUpAgainByTheSameSend",
               {SentRecord{"1-1", "kim@example.com", "Edit PC", "/footage", 3, 3, 300, 300, "done",
                           30, 35, std::nullopt, "0-1"},
                record("0-1", "stopped", 10, 20, "h2")},
               {row("1-1", "sending", 30, 36, {"h2"})}, {{"1-1", "0-1"}}}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace montaro::shares
