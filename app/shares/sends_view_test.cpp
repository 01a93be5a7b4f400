// The sends view from copies of the engine's logs: which sends become rows, their counts and
// states, folding a resumed send into the stopped one, and "checking".

#include "app/shares/sends_view.hpp"

#include <gtest/gtest.h>

#include "app/core/app_services.hpp"
#include "app/core/settings.hpp"
#include "tests/support/test_state.hpp"

namespace montaro::shares {
namespace {

using engine::BlobSendStatus;
using engine::RequestRecord;
using engine::SendRecord;

// The first three are in the index below and k_thumb is not; k_d serves as a second peer id.
const std::string k_a(64, 'a'), k_b(64, 'b'), k_c(64, 'c'), k_d(64, 'd'), k_thumb(64, '7');
const std::string k_peer(64, 'e');

// The sizes 100, 200 and 300 differ so that a sum shows which files were counted. Two folders let
// a test see that the first file decides the row's folder.
SharedFileIndex index3() {
  return {{k_a, {"/footage", "a.mov", 100}},
          {k_b, {"/footage", "Day 1/b.wav", 200}},
          {k_c, {"/audio", "c.wav", 300}}};
}

// The row building reads only the id, hash and status of a request; the other values just fill the
// record.
RequestRecord request(std::string id, std::string hash, std::uint64_t sent, std::uint64_t updated,
                      BlobSendStatus status) {
  return {std::move(id), k_peer, std::move(hash), 999, sent, 1, updated, status};
}

// Only k_peer has a name, so any other id leaves person and device empty.
DeviceNames names() {
  return [](std::string_view id) -> std::optional<core::DeviceName> {
    if (id == k_peer) return core::DeviceName{"bob@example.com", "Bob's laptop"};
    return std::nullopt;
  };
}

// The thumbnail inside the second send carries 5 bytes and the latest time, 90. Both must stay
// out: sent is 100 + 200 + 300 = 600 and the last update is 40, which makes the active time 40 -
// 10 = 30.
TEST(LiveSendRows, CountsTheSharedFilesOfEachSend) {
  std::vector<SendRecord> sends{
      {"1-2", k_peer, {k_thumb}, 50, true, {}},        // thumbnails only: no row
      {"1-1", k_peer, {k_a, k_thumb, k_b, k_c}, 10, true,
       {{100, 20, true}, {5, 90, true}, {200, 30, true}, {300, 40, true}}},
  };
  std::vector<RequestRecord> requests{
      request("1-1", k_c, 300, 40, BlobSendStatus::completed),
      request("1-1", k_thumb, 5, 90, BlobSendStatus::completed),  // not a shared file
      request("1-1", k_b, 200, 30, BlobSendStatus::completed),
      request("1-1", k_a, 100, 20, BlobSendStatus::completed),
      request("9-9", k_a, 100, 99, BlobSendStatus::completed),  // another send
  };
  // Counts calls to the route function; it must stay at 0 because both sends are finished.
  int asked = 0;
  auto rows = live_send_rows(sends, requests, index3(), names(), [&](std::string_view) {
    ++asked;
    return std::optional<std::string>("direct");
  });
  ASSERT_EQ(rows.size(), 1u);
  const auto& r = rows[0];
  EXPECT_EQ(r.id, "1-1");
  EXPECT_EQ(r.person, "bob@example.com");
  EXPECT_EQ(r.device, "Bob's laptop");
  EXPECT_EQ(r.folder, "/footage");
  EXPECT_EQ(r.files, 3u);
  EXPECT_EQ(r.files_done, 3u);
  EXPECT_EQ(r.bytes, 600u);
  EXPECT_EQ(r.sent, 600u);
  EXPECT_EQ(r.state, "done");
  EXPECT_EQ(r.started_ms, 10u);
  EXPECT_EQ(r.updated_ms, 40u);
  EXPECT_EQ(r.active_ms, 30u);
  EXPECT_FALSE(r.current);
  EXPECT_FALSE(r.route) << "a finished send has no route";
  EXPECT_EQ(asked, 0);
  EXPECT_FALSE(r.next);
  // The thumbnail is missing from the counts but stays in the hash list.
  EXPECT_EQ(r.hashes, (std::vector<std::string>{k_a, k_thumb, k_b, k_c}));
}

// The three blobs are completed, partly sent and untouched, so sent is 100 + 50 + 0 = 150 with one
// file done. The next file is k_b, the first in the send's order that is not completed.
TEST(LiveSendRows, AFinishedSendWithAStoppedFileIsStoppedAndNamesItsNext) {
  std::vector<SendRecord> sends{{"1-1", "", {k_a, k_b, k_c}, 10, true, {{100, 20, true}, {50, 30, false}, {}}}};
  std::vector<RequestRecord> requests{
      request("1-1", k_b, 50, 30, BlobSendStatus::stopped),
      request("1-1", k_a, 100, 20, BlobSendStatus::completed),
  };
  // An empty route function is allowed: the code checks it before calling, and a finished send has
  // no use for it.
  auto rows = live_send_rows(sends, requests, index3(), names(), {});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].state, "stopped");
  EXPECT_EQ(rows[0].files_done, 1u);
  EXPECT_EQ(rows[0].sent, 150u);
  EXPECT_EQ(rows[0].next, k_b);
  EXPECT_FALSE(rows[0].current) << "a stopped file is never current";
  EXPECT_EQ(rows[0].person, "") << "an empty node has no name";
}

// The requests are listed newest first, so k_b is the first running match for send 1-1 and becomes
// the current file. The next file follows the order of the hashes instead, which gives k_a. Both
// sends go to the same peer, so the second takes its route from the first one's answer.
TEST(LiveSendRows, ARunningSendNamesItsNewestFileInProgressAndItsPeersRoute) {
  std::vector<SendRecord> sends{{"1-2", k_peer, {k_c}, 60, false, {{10, 70, false}}},
                                {"1-1", k_peer, {k_a, k_b}, 10, false, {{10, 20, false}, {10, 30, false}}}};
  std::vector<RequestRecord> requests{
      request("1-2", k_c, 10, 70, BlobSendStatus::in_progress),
      request("1-1", k_b, 10, 30, BlobSendStatus::in_progress),
      request("1-1", k_a, 10, 20, BlobSendStatus::in_progress),
  };
  int asked = 0;
  auto rows = live_send_rows(sends, requests, index3(), names(), [&](std::string_view node) {
    ++asked;
    EXPECT_EQ(node, k_peer);
    return std::optional<std::string>("relay");
  });
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].state, "sending");
  EXPECT_EQ(rows[1].current, "Day 1/b.wav");
  EXPECT_EQ(rows[1].route, "relay");
  EXPECT_EQ(rows[1].next, k_a);
  EXPECT_EQ(asked, 1) << "once per peer per call";
}

// The one remaining request is for a hash outside the index, with a time of 90. Counts or times
// taken from that log would show 0 files done or an update at 90 instead of 3 and 40.
TEST(LiveSendRows, CountsComeFromTheSendsOwnRecordThoughTheRequestLogLostTheFiles) {
  // The request log keeps only the latest blobs: here it lost every file of the send.
  std::vector<SendRecord> sends{
      {"1-1", k_peer, {k_a, k_b, k_c}, 10, true, {{100, 20, true}, {200, 30, true}, {300, 40, true}}}};
  std::vector<RequestRecord> requests{request("1-1", k_thumb, 5, 90, BlobSendStatus::completed)};
  auto rows = live_send_rows(sends, requests, index3(), names(), {});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].state, "done");
  EXPECT_EQ(rows[0].files_done, 3u);
  EXPECT_EQ(rows[0].sent, 600u);
  EXPECT_EQ(rows[0].updated_ms, 40u);
  EXPECT_FALSE(rows[0].next);
}

TEST(LiveSendRows, AHashOfTwoSharesNamesTheFolderTheIndexMetFirst) {
  core::ShareTable::Map shares;
  shares[1].folder = "/one";
  shares[1].snapshot = engine::blobs::Snapshot{"r", "t", {{"x.mov", 5, 1, k_a, ""}}, {}, {}};
  shares[2].folder = "/two";
  shares[2].snapshot = engine::blobs::Snapshot{"r", "t", {{"y.mov", 5, 1, k_a, ""}}, {}, {}};
  // Without a snapshot this entry adds nothing to the index.
  shares[3].folder = "/unpublished";
  auto index = index_shares(shares);
  ASSERT_EQ(index.size(), 1u);
  // The expected folder is found by walking the same map the index was built from, so the test
  // holds whichever order the map has.
  std::string first;
  for (const auto& [id, entry] : shares) {
    if (entry.snapshot && first.empty()) first = entry.folder;
  }
  // The send is finished but has no blob records: its one file counts as not completed, so the
  // state is "stopped" with 0 of 1 done.
  auto rows = live_send_rows({{"1-1", k_peer, {k_a}, 1, true, {}}}, {}, index, names(), {});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].folder, first);
  EXPECT_EQ(rows[0].state, "stopped");
}

// Builds a row for one person and device; only the id, the numbers and the state differ. Callers
// pass the numbers by position: files, files done, bytes, bytes sent, then start, last update and
// active time.
SendRow part(std::string id, std::uint64_t files, std::uint64_t done, std::uint64_t bytes,
             std::uint64_t sent, std::uint64_t started, std::uint64_t updated, std::uint64_t active,
             std::string state) {
  SendRow r;
  r.id = std::move(id);
  r.person = "bob@example.com";
  r.device = "Bob's laptop";
  r.files = files;
  r.files_done = done;
  r.bytes = bytes;
  r.sent = sent;
  r.started_ms = started;
  r.updated_ms = updated;
  r.active_ms = active;
  r.state = std::move(state);
  return r;
}

// The later part asks for the 4 files the first left over and has finished 1. Joined, it reads 1 +
// (10 - 4) = 7 files of 10, 100 + (1000 - 400) = 700 bytes of 1000 and 20 + 50 = 70 ms active,
// under the later id and state.
TEST(JoinContinuedSends, AResumedSendCarriesTheTotalsOfBothParts) {
  auto first = part("1-1", 10, 6, 1000, 600, 100, 150, 50, "stopped");
  auto second = part("2-1", 4, 1, 400, 100, 500, 520, 20, "sending");
  second.continues = "1-1";
  auto other = part("2-2", 1, 1, 1, 1, 300, 900, 0, "done");
  // Passed with the continuation ahead of the part it continues, so the join depends on sorting by
  // start time first. The unrelated row comes out on top because its update at 900 is later than
  // 520.
  auto rows = join_continued_sends({second, other, first});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, "2-2");
  const auto& joined = rows[1];
  EXPECT_EQ(joined.id, "2-1");
  EXPECT_EQ(joined.state, "sending");
  EXPECT_EQ(joined.files, 10u);
  EXPECT_EQ(joined.files_done, 7u);
  EXPECT_EQ(joined.bytes, 1000u);
  EXPECT_EQ(joined.sent, 700u);
  EXPECT_EQ(joined.started_ms, 100u);
  EXPECT_EQ(joined.updated_ms, 520u);
  EXPECT_EQ(joined.active_ms, 70u);

  // A continuation whose earlier part is not among the rows stays as it is, with its own totals.
  auto lost = part("3-1", 1, 0, 1, 0, 10, 10, 0, "sending");
  lost.continues = "no-such-send";
  EXPECT_EQ(join_continued_sends({lost})[0].files, 1u);
}

// Two of the three idle ids name the same device, so its latest row is visited twice and must stay
// "checking"; the third id has no name and is skipped.
TEST(MarkChecking, OnlyTheLatestRowOfAnIdlePeersDeviceAndOnlyWhenStopped) {
  auto names_two = [](std::string_view id) -> std::optional<core::DeviceName> {
    if (id == k_peer || id == k_d) return core::DeviceName{"bob@example.com", "Bob's laptop"};
    return std::nullopt;
  };
  std::vector<SendRow> rows{part("1-3", 1, 0, 1, 0, 1, 300, 0, "stopped"),
                            part("1-2", 1, 0, 1, 0, 1, 200, 0, "stopped")};
  mark_checking(rows, {k_peer, k_d, std::string(64, '9')}, names_two);
  EXPECT_EQ(rows[0].state, "checking");
  EXPECT_EQ(rows[1].state, "stopped");

  // The latest row is done, so the older stopped one must not be picked in its place.
  std::vector<SendRow> latest_done{part("1-3", 1, 1, 1, 1, 1, 300, 0, "done"),
                                   part("1-2", 1, 0, 1, 0, 1, 200, 0, "stopped")};
  mark_checking(latest_done, {k_peer}, names_two);
  EXPECT_EQ(latest_done[1].state, "stopped");

  // On equal times the later row is the latest.
  std::vector<SendRow> tie{part("1-3", 1, 0, 1, 0, 1, 300, 0, "stopped"),
                           part("1-2", 1, 0, 1, 0, 1, 300, 0, "stopped")};
  mark_checking(tie, {k_peer}, names_two);
  EXPECT_EQ(tie[0].state, "stopped");
  EXPECT_EQ(tie[1].state, "checking");

  // No idle peer: nothing changes.
  std::vector<SendRow> none{part("1-1", 1, 0, 1, 0, 1, 300, 0, "stopped")};
  mark_checking(none, {}, names_two);
  EXPECT_EQ(none[0].state, "stopped");
}

// No engine runs here, so every row comes from the setting. Row 2-1 continues 1-1: its files
// become the larger of 4 and 10, and files done 4 + (10 - 4) = 10. The stored rows carry no active
// time, and the expected 70 is the sum of both spans, 20 + 50.
TEST(SendsView, WithoutAnEngineOnlyTheStoredHistoryJoinedAndSorted) {
  test::TestState t;
  t.set("send_history",
        R"([{"id":"2-1","person":"p","device":"d","folder":"/f","files":4,"filesDone":4,"bytes":400,)"
        R"("sent":400,"state":"done","startedMs":500,"updatedMs":520,"continues":"1-1"},)"
        R"({"id":"3-1","person":"p","device":"d","folder":"/f","files":1,"filesDone":1,"bytes":1,)"
        R"("sent":1,"state":"done","startedMs":200,"updatedMs":300},)"
        R"({"id":"1-1","person":"p","device":"d","folder":"/f","files":10,"filesDone":6,"bytes":1000,)"
        R"("sent":600,"state":"stopped","startedMs":100,"updatedMs":150,"next":"h"}])");
  auto rows = sends_view_blocking(*t.state, {});
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].id, "2-1");
  EXPECT_EQ(rows[0].files, 10u);
  EXPECT_EQ(rows[0].files_done, 10u);
  EXPECT_EQ(rows[0].started_ms, 100u);
  EXPECT_EQ(rows[0].active_ms, 70u);
  EXPECT_EQ(rows[1].id, "3-1");
  // The text pins the field names and their order. Missing values of current and route are written
  // as null, while next, continues and hashes do not appear.
  EXPECT_EQ(json::to_json(rows[1]),
            R"({"id":"3-1","person":"p","device":"d","folder":"/f","files":1,"filesDone":1,"bytes":1,)"
            R"("sent":1,"current":null,"state":"done","startedMs":200,"updatedMs":300,"activeMs":100,)"
            R"("route":null})");
}

}  // namespace
}  // namespace montaro::shares
