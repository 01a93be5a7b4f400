/*
 * Checks how a PC's holdings documents are computed, compared with the stored ones and reported on
 * a timer. The first tests feed a hand-made document list and real files on disk through
 * holdings_by_scope, and pass its result to write_holdings or holdings_writes. The last ones run
 * the storage service against manual timers, where a test must see the service waiting before it
 * advances the time, and must see it waiting again before it looks at the result.
 */
#include "app/storage/holdings_report.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "app/documents/documents.hpp"
#include "app/keys/testing/test_pcs.hpp"
#include "app/runtime/testing/manual_timers.hpp"
#include "app/server/calls.hpp"
#include "app/storage/doc_bounds.hpp"
#include "app/storage/storage_service.hpp"
#include "app/storage/testing/fixture_docs.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::storage {
namespace {

namespace fs = std::filesystem;
using testing::listed_doc;

// Every catalog item gets this same hash, which no file on disk has. Files still count as held
// below, so holding is judged by path, kind and length, not by content.
const std::string k_blake(64, 'b');

shares::CatalogItem item(std::string path, std::uint64_t size) {
  return {std::move(path), size, k_blake, 0, ""};
}

// The totals are given apart from the catalog, so an own folder can announce 3 files and 30 bytes
// with an empty catalog.
std::string announcement(std::uint64_t files, std::uint64_t bytes,
                         std::vector<shares::CatalogItem> catalog,
                         std::optional<std::string> project = std::nullopt) {
  return testing::announcement_body("Folder", files, bytes, std::move(catalog), std::move(project));
}

// Must agree with the 17 in the "share:17:" and "holdings:17:" ids below.
constexpr std::int64_t k_me = 17;

// This PC (17) shares two library folders; PC 9 shares three more, of which this PC holds one
// in part, one whole and one not at all.
class HoldingsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    test::put_file(copies / "lib/a.mov", "12345");
    test::put_file(copies / "lib/sub/b.mov", "123456");  // announced with 7 bytes
    test::put_file(tmp.path() / "outside/c.mov", "1234");
    // The target has the announced 4 bytes, so the length alone would accept it; only its being a
    // link keeps it from counting.
    fs::create_symlink(tmp.path() / "outside/c.mov", copies / "lib/c.mov");
    test::put_file(copies / "ep/x.wav", "xx");
    test::put_file(copies / "ep/y/z.wav", "zzz");
    // Besides the plain cases, share:17:2 announces no files, share:9:4 can't be read, and the
    // last entry is another PC's holdings document, which must not be taken for a share.
    docs = {
        listed_doc("share:17:1", k_me, announcement(3, 30, {}), "library"),
        listed_doc("share:17:2", k_me, announcement(0, 0, {}), "library"),
        listed_doc("share:9:1", 9,
            announcement(3, 16, {item("a.mov", 5), item("sub/b.mov", 7), item("c.mov", 4)}),
            "library"),
        listed_doc("share:9:2", 9, announcement(2, 5, {item("x.wav", 2), item("y/z.wav", 3)}, "p1"),
            "project:p1"),
        listed_doc("share:9:3", 9, announcement(1, 1, {item("gone.wav", 1)}, "artifacts"), "artifacts"),
        listed_doc("share:9:4", 9, "not json", "project:p2"),
        listed_doc("holdings:9:library", 9, "{}", "library"),
    };
  }
  // An empty result means this PC has no copy of that share, as for share:9:3.
  CopyFolder copy_folder() {
    return [this](std::string_view id) -> std::optional<std::string> {
      if (id == "share:9:1") return (copies / "lib").string();
      if (id == "share:9:2") return (copies / "ep").string();
      return std::nullopt;
    };
  }

  test::TempDir tmp;
  // Built from tmp, so it has to stay declared after it.
  const fs::path copies = tmp.path() / "copies";
  std::vector<server::Doc> docs;
};

TEST_F(HoldingsFixture, OwnFoldersCountAsAnnouncedAndCopiesByTheFilesStandingThere) {
  const auto by_scope = holdings_by_scope(docs, server::DeviceId(k_me), copy_folder());
  std::map<std::string, std::string> bodies;
  // Taken by value because the name and the time are filled in here: holdings_by_scope is given
  // neither.
  for (auto [scope, holdings] : by_scope) {
    holdings.device_name = "Edit PC";
    holdings.at = 1'800'000'000;
    bodies[scope] = write_holdings(holdings);
  }
  // The linked file is not held, nor the one of another length; an unreadable announcement
  // gives no scope.
  const std::map<std::string, std::string> expected = {
      {"artifacts", R"({"device_name":"Edit PC","at":1800000000,"folders":{}})"},
      {"library",
       R"({"device_name":"Edit PC","at":1800000000,"folders":{"share:17:1":[3,30],"share:9:1":[1,5]},)"
       R"("partial":{"share:9:1":["a.mov"]}})"},
      {"project:p1",
       R"({"device_name":"Edit PC","at":1800000000,"folders":{"share:9:2":[2,5]}})"},
  };
  // For share:9:1 only a.mov counts, as sub/b.mov has 6 of its 7 bytes: 1 file of 3, 5 bytes, with
  // the held path listed under "partial". share:9:2 has 2 of 2 files and 2 + 3 = 5 bytes, so it
  // needs no list. A readable announcement with nothing held still yields its scope, with empty
  // folders, while share:17:2 with 0 files gets no entry.
  EXPECT_EQ(bodies, expected);
}

TEST_F(HoldingsFixture, OnlyChangedDocumentsAreWrittenAndStaleOnesOfThisPcDeleted) {
  // The same content as the first test computes for the library scope, so that document needs no
  // write.
  Holdings library_now;
  library_now.device_name = "Edit PC";
  library_now.at = 5;  // an older time: not compared
  library_now.folders = {{"share:17:1", {3, 30}}, {"share:9:1", {1, 5}}};
  library_now.partial = HeldPaths{{"share:9:1", {"a.mov"}}};
  docs.push_back(listed_doc("holdings:17:library", k_me, write_holdings(library_now), "library"));
  // Stored with folders although nothing of this scope is held now, so it must be deleted.
  docs.push_back(listed_doc("holdings:17:artifacts", k_me, write_holdings(library_now), "artifacts"));
  // A stored body that can't be read counts as changed and is replaced.
  docs.push_back(listed_doc("holdings:17:project:p1", k_me, "[1,2", "project:p1"));
  // No share announces this scope, so nothing is computed for it and the document is stale.
  docs.push_back(listed_doc("holdings:17:project:gone", k_me, write_holdings(library_now), "project:gone"));

  const auto writes = holdings_writes(docs, server::DeviceId(k_me),
                                      holdings_by_scope(docs, server::DeviceId(k_me), copy_folder()),
                                      "Edit PC", 1'800'000'000);
  // A write without a body is a deletion. The library document is absent because only its time
  // differs.
  const std::vector<HoldingsWrite> expected = {
      {"holdings:17:artifacts", std::nullopt, "artifacts"},
      {"holdings:17:project:p1",
       R"({"device_name":"Edit PC","at":1800000000,"folders":{"share:9:2":[2,5]}})", "project:p1"},
      {"holdings:17:project:gone", std::nullopt, "project:gone"},
  };
  EXPECT_EQ(writes, expected);

  // Renamed: the name is part of the content.
  std::vector<std::string> ids;
  for (const HoldingsWrite& write :
       holdings_writes(docs, server::DeviceId(k_me),
                       holdings_by_scope(docs, server::DeviceId(k_me), copy_folder()),
                       "Grading PC", 7)) {
    ids.push_back(write.id);
  }
  // The new name brings in the library document. project:gone comes after project:p1 although it
  // sorts before it: the computed scopes come first, then the stored documents whose scope has
  // gone.
  EXPECT_EQ(ids, (std::vector<std::string>{"holdings:17:artifacts", "holdings:17:library",
                                           "holdings:17:project:p1", "holdings:17:project:gone"}));
}

TEST_F(HoldingsFixture, UnsafeCatalogPathsAreNeverHeld) {
  shares::ShareAnnouncement a;
  a.files = 2;
  a.catalog = {item("../copies/lib/a.mov", 5), item("a.mov", 5), item("/etc/passwd", 1)};
  // Of the three catalog entries only the plain relative one may count, which leaves 1 file of 5
  // bytes.
  const HeldCopy held = held_copy(a, (copies / "lib").string());
  EXPECT_EQ(held.files, 1u);
  EXPECT_EQ(held.bytes, 5u);
  EXPECT_EQ(held.paths, (std::vector<std::string>{"a.mov"}));
  // A missing folder holds nothing; it is not an error.
  EXPECT_EQ(held_copy(a, (tmp.path() / "no such folder").string()).files, 0u);
}

TEST(HoldingsBounds, AScopeKeepsWithinWhatReadersTake) {
  std::vector<server::Doc> many;
  const std::string body = testing::announcement_body("F", 1, 1);
  // The bound is inclusive, so this makes one share more than a document may list.
  for (std::size_t i = 0; i <= k_max_holdings_folders; ++i)
    many.push_back(listed_doc("share:17:" + std::to_string(i), k_me, body, "library"));
  // Own folders count as announced, so no copy folder is needed here.
  const auto by_scope = holdings_by_scope(many, server::DeviceId(k_me), [](std::string_view) {
    return std::optional<std::string>();
  });
  Holdings library = by_scope.at("library");
  EXPECT_EQ(library.folders.size(), k_max_holdings_folders);
  EXPECT_TRUE(holdings_from_json(write_holdings(library))) << "other PCs read it";
}

// The service in virtual time, signed in to a stand-in, sharing folders of its own.
class StorageServiceTest : public keys::test_pcs::StandInTest {
 protected:
  void SetUp() override {
    ann.sign_in(service, "ann@example.com");
    auto made = server::post_workspace(ann.client(), "Film");
    ASSERT_TRUE(made) << made.error().full_text();
    ws = made->id;
    // Read after signing in, and kept as text because it becomes part of document ids.
    me = *ann.core.setting("server_device_id");
  }
  // The id carries this PC's device id, so the service counts the share as an own folder and needs
  // no files on disk.
  void announce(int share, std::uint64_t files) {
    auto put = documents::put_workspace_doc(ann.client(), ws, "share:" + me + ":" + std::to_string(share),
                                            "library", announcement(files, files * 10, {}));
    ASSERT_TRUE(put) << put.error().full_text();
  }
  // The folders of this PC's library holdings document, as its body lists them.
  std::string listed() {
    auto docs = documents::workspace_docs(ann.client(), ws);
    EXPECT_TRUE(docs);
    for (const server::Doc& d : *docs) {
      if (d.id != "holdings:" + me + ":library") continue;
      auto read = holdings_from_json(d.body);
      if (!read) return "unreadable";
      std::string out;
      // Keeps what follows the last colon: "share:17:2" adds "2 ", so two folders read as "1 2 ".
      for (const auto& [id, held] : read->folders) out += id.substr(id.rfind(':') + 1) + " ";
      return out;
    }
    return "none";
  }
  // One cycle's wait ends and the next one has begun.
  void next_cycle() {
    // Read before the time moves; read afterwards, it could already include the new wait, and the
    // check below would never see it grow.
    const int started = timers.started();
    timers.advance(k_storage_cycle);
    ASSERT_TRUE(test::wait_for([&] {
      return timers.started() > started && timers.pending().size() == 1;
    }));
  }

  keys::test_pcs::Pc ann{service};
  server::WorkspaceId ws;
  std::string me;
  runtime::testing::ManualTimers timers;
};

TEST_F(StorageServiceTest, ReportsFirstThenAfterAChangeEventOrTenMinutes) {
  announce(1, 2);
  start_storage_service(ann.core.app, &timers);
  // The first wait must be pending, or advancing the time would end nothing.
  ASSERT_TRUE(test::wait_for([&] { return timers.pending().size() == 1; }));
  EXPECT_EQ(timers.pending().front(), k_storage_cycle);
  EXPECT_EQ(listed(), "none") << "nothing before the first cycle";
  next_cycle();
  EXPECT_EQ(listed(), "1 ");

  announce(2, 1);
  next_cycle();
  EXPECT_EQ(listed(), "1 ") << "no change heard, not ten minutes yet";
  // Many events in one wait make one report.
  (void)ann.core.t.state->events().emit("shares-changed", "null");
  (void)ann.core.t.state->events().emit("pulls-changed", "null");
  next_cycle();
  EXPECT_EQ(listed(), "1 2 ");
  // The report took the flag, so the next cycle has no reason to report again.
  EXPECT_FALSE(ann.core.t.state->services().holdings_changed);

  // Announced without an event, so only the ten-minute rule can bring it into the document.
  announce(3, 1);
  for (int i = 0; i < 59; ++i) next_cycle();  // 590 s after the last report
  EXPECT_EQ(listed(), "1 2 ");
  // This cycle reaches 600 s and the next 610 s, so the check doesn't depend on what happens at
  // exactly 600.
  next_cycle();
  next_cycle();  // more than 600 s
  EXPECT_EQ(listed(), "1 2 3 ");
}

TEST(StorageServiceSignedOut, SkipsWholeCyclesAndKeepsTheChangeForLater) {
  test::CommandCore signed_out{"dev"};
  runtime::testing::ManualTimers timers;
  start_storage_service(signed_out.app, &timers);
  ASSERT_TRUE(test::wait_for([&] { return timers.pending().size() == 1; }));
  signed_out.t.state->services().holdings_changed = true;
  // Starts at 2 because the first wait has already begun. The exact count shows that each advance
  // starts one new wait, also while signed out.
  for (int cycle = 2; cycle <= 4; ++cycle) {
    timers.advance(k_storage_cycle);
    ASSERT_TRUE(test::wait_for([&] { return timers.started() == cycle && timers.pending().size() == 1; }));
  }
  EXPECT_TRUE(signed_out.t.state->services().holdings_changed) << "taken only by a report";
}

}  // namespace
}  // namespace montaro::storage
