/*
 * Checks two views built from the same input: who_has_rows sums up per PC what it holds of a
 * place's shared folders, and file_holder_rows gives one row per folder and PC. Documents carry
 * their PC in the id, "share:<pc>:<n>" for an announcement and "holdings:<pc>:<scope>" for what a
 * PC holds. The fixture supplies one set of documents and members, and its helpers turn the rows
 * into JSON, so that one string compares order, keys and values.
 */
#include "app/storage/who_holds.hpp"

#include <gtest/gtest.h>

#include "app/storage/testing/fixture_docs.hpp"
#include "json/records.hpp"

namespace montaro::storage {
namespace {

using testing::listed_doc;

std::string announced(std::string name, std::uint64_t files, std::uint64_t bytes,
                      std::optional<std::string> project) {
  return testing::announcement_body(std::move(name), files, bytes, {}, std::move(project));
}


// Builds a member with one device per (id, name) pair, in the order given. The pairs arrive by
// value, so the names can be moved out of them.
server::Member member(std::string email, std::vector<std::pair<std::int64_t, std::string>> pcs) {
  server::Member m;
  m.user.email = std::move(email);
  for (auto& [id, name] : pcs) m.devices.push_back({server::DeviceId(id), std::move(name), ""});
  return m;
}

// Ann's Edit PC (10) shares two folders of "p1", Bob's Sound PC (20, this PC) one of "p1" and one
// of the library; PC 30 is no member's any more; Carol's Laptop (60) holds the library's folder.
class WhoHoldsTest : public ::testing::Test {
 protected:
  static std::string scope_of(const std::optional<std::string>& project) {
    return project ? "project:" + *project : "library";
  }
  std::string who_has(const std::optional<std::string>& project) {
    return json::to_json(who_has_rows({docs, members, me, project, scope_of(project)}));
  }
  std::string file_holders(const std::optional<std::string>& project) {
    return json::to_json(file_holder_rows({docs, members, me, project, scope_of(project)}));
  }

  // The three readable announcements of "p1" give the totals repeated in its summaries: 3 + 4 + 2
  // = 9 files and 300 + 40 + 50 = 390 bytes. Their order here is also the order of the sharers'
  // rows in file_holder_rows, so moving an entry changes the expected JSON.
  const std::vector<server::Doc> docs = {
      listed_doc("share:10:1", 10, announced("Day 1", 3, 300, "p1"), "project:p1"),
      listed_doc("holdings:20:project:p1", 20,
          R"({"device_name":"Sound PC","at":1,"folders":{"share:10:1":[1,100],"share:10:2":[2,50],)"
          R"("share:20:1":[4,40]},"partial":{"share:10:1":["a.mov"]}})",
          "project:p1"),
      listed_doc("share:20:1", 20, announced("Sound", 4, 40, "p1"), "project:p1"),
      listed_doc("share:10:2", 10, announced("Day 2", 2, 50, "p1"), "project:p1"),
      listed_doc("share:20:2", 20, announced("Logos", 1, 9, std::nullopt), "library"),
      listed_doc("share:30:1", 30, "not an announcement", "project:p1"),
      listed_doc("holdings:30:project:p1", 30,
          R"({"device_name":"Old PC","at":1,"folders":{"share:10:1":[3,300],"share:20:1":[2,20]}})",
          "project:p1"),
      // Holds nothing of the others' folders, only its own or none.
      listed_doc("holdings:40:project:p1", 40, R"({"device_name":"Empty","at":1,"folders":{"share:10:1":[0,0]}})",
          "project:p1"),
      listed_doc("holdings:20:library", 20, R"({"device_name":"Sound PC","at":1,"folders":{"share:20:2":[1,9]}})",
          "library"),
      // Without a scope, with another scope, unreadable: none of them counts.
      listed_doc("holdings:50:project:p1", 50, R"({"device_name":"X","at":1,"folders":{"share:10:1":[3,300]}})",
          std::nullopt),
      listed_doc("holdings:51:project:p1", 51, R"({"device_name":"X","at":1,"folders":{"share:10:1":[3,300]}})",
          "project:p2"),
      listed_doc("holdings:52:project:p1", 52, R"({"device_name":"X","at":1,"folders":{"share:10:1":[3,300],"share:10:1":[1,1]}})",
          "project:p1"),
      listed_doc("holdings:60:library", 60, R"(["Laptop",1,{"share:20:2":[1,9]}])", "library"),
  };
  // Ann's first PC shares and holds nothing. Her rows must still say "Edit PC", so a device has to
  // be matched by its id and not taken from the front of the list.
  const std::vector<server::Member> members = {
      member("ann@example.com", {{11, "Old laptop"}, {10, "Edit PC"}}),
      member("bob@example.com", {{20, "Sound PC"}}),
      member("carol@example.com", {{60, "Laptop"}}),
  };
  // Not const like the lists above, because one test clears it. GoogleTest builds a new fixture
  // for each test, so the others still see 20.
  std::optional<server::DeviceId> me = server::DeviceId(20);
};

// Ann has no holdings document: her 3 + 2 files and 300 + 50 bytes come from her announcements.
// Bob's holdings list his own folder too, and it counts once: 1 + 2 + 4 = 7 files, 100 + 50 + 40 =
// 190 bytes. PC 30 has no member, so its person is empty and its name is made from the id, not
// from the "Old PC" in its body.
TEST_F(WhoHoldsTest, OneSummaryPerPcOfAProject) {
  EXPECT_EQ(who_has("p1"),
            R"([{"person":"ann@example.com","device":"Edit PC","files":5,"bytes":350,)"
            R"("totalFiles":9,"totalBytes":390,"sharer":true,"shares":["Day 1","Day 2"],)"
            R"("sharedFiles":5,"thisPc":false},)"
            R"({"person":"bob@example.com","device":"Sound PC","files":7,"bytes":190,)"
            R"("totalFiles":9,"totalBytes":390,"sharer":true,"shares":["Sound"],)"
            R"("sharedFiles":4,"thisPc":true},)"
            R"({"person":"","device":"PC 30","files":5,"bytes":320,)"
            R"("totalFiles":9,"totalBytes":390,"sharer":false,"shares":[],)"
            R"("sharedFiles":0,"thisPc":false}])");
}

// The sharers' rows come first, then the other holders'. Bob's 1 of 3 files is partial with its
// paths known, while his 2 of 2 makes "all" true. PC 30 has 2 of the 4 files of share:20:1 and no
// list of paths, which countsOnly marks. Bob's holdings of his own folder add no second row, and
// the [0,0] of PC 40 adds none.
TEST_F(WhoHoldsTest, OneRowPerSharedFolderAndPc) {
  EXPECT_EQ(file_holders("p1"),
            R"([{"docId":"share:10:1","person":"ann@example.com","device":"Edit PC","thisPc":false,)"
            R"("sharer":true,"all":true,"paths":[],"countsOnly":false},)"
            R"({"docId":"share:20:1","person":"bob@example.com","device":"Sound PC","thisPc":true,)"
            R"("sharer":true,"all":true,"paths":[],"countsOnly":false},)"
            R"({"docId":"share:10:2","person":"ann@example.com","device":"Edit PC","thisPc":false,)"
            R"("sharer":true,"all":true,"paths":[],"countsOnly":false},)"
            R"({"docId":"share:10:1","person":"bob@example.com","device":"Sound PC","thisPc":true,)"
            R"("sharer":false,"all":false,"paths":["a.mov"],"countsOnly":false},)"
            R"({"docId":"share:10:2","person":"bob@example.com","device":"Sound PC","thisPc":true,)"
            R"("sharer":false,"all":true,"paths":[],"countsOnly":false},)"
            R"({"docId":"share:10:1","person":"","device":"PC 30","thisPc":false,)"
            R"("sharer":false,"all":true,"paths":[],"countsOnly":false},)"
            R"({"docId":"share:20:1","person":"","device":"PC 30","thisPc":false,)"
            R"("sharer":false,"all":false,"paths":[],"countsOnly":true}])");
}

// Device 99 wrote over Ann's announcement and Carol's holdings: each still counts as the PC its
// id names, and one whose id names no PC counts for nobody.
TEST(WhoHolds, ADocumentCountsAsThePcItsIdNamesWhoeverWroteIt) {
  const std::vector<server::Doc> docs = {
      listed_doc("share:10:1", 99, announced("Day 1", 3, 300, "p1"), "project:p1"),
      listed_doc("share:x:1", 99, announced("Forged", 5, 500, "p1"), "project:p1"),
      listed_doc("holdings:60:project:p1", 99,
                 R"({"device_name":"Laptop","at":1,"folders":{"share:10:1":[3,300]}})",
                 "project:p1"),
  };
  // The writing device 99 belongs to a member here, so a row credited to the writer instead of the
  // id's PC would show "Mal's PC".
  const std::vector<server::Member> members = {member("ann@example.com", {{10, "Edit PC"}}),
                                               member("carol@example.com", {{60, "Laptop"}}),
                                               member("mal@example.com", {{99, "Mal's PC"}})};
  const std::optional<server::DeviceId> me = server::DeviceId(60);
  // The totals stay at 3 files and 300 bytes: the 5 files of share:x:1 are left out, as "x" is no
  // device id.
  EXPECT_EQ(json::to_json(who_has_rows({docs, members, me, "p1", "project:p1"})),
            R"([{"person":"ann@example.com","device":"Edit PC","files":3,"bytes":300,)"
            R"("totalFiles":3,"totalBytes":300,"sharer":true,"shares":["Day 1"],)"
            R"("sharedFiles":3,"thisPc":false},)"
            R"({"person":"carol@example.com","device":"Laptop","files":3,"bytes":300,)"
            R"("totalFiles":3,"totalBytes":300,"sharer":false,"shares":[],)"
            R"("sharedFiles":0,"thisPc":true}])");
  const std::string holders =
      json::to_json(file_holder_rows({docs, members, me, "p1", "project:p1"}));
  EXPECT_NE(
      holders.find(
          R"({"docId":"share:10:1","person":"ann@example.com","device":"Edit PC","thisPc":false,"sharer":true)"),
      std::string::npos)
      << holders;
  EXPECT_EQ(holders.find("Mal"), std::string::npos) << holders;
  EXPECT_EQ(holders.find("share:x:1"), std::string::npos) << holders;
}

TEST_F(WhoHoldsTest, TheLibraryAndAPlaceWithoutSharesAndAnUnknownThisPc) {
  // Carol's holdings count although their body is a JSON array: its values are taken by position
  // as device_name, at and folders. That gives her the same 1 file of 9 bytes that Bob announced.
  EXPECT_EQ(who_has(std::nullopt),
            R"([{"person":"bob@example.com","device":"Sound PC","files":1,"bytes":9,)"
            R"("totalFiles":1,"totalBytes":9,"sharer":true,"shares":["Logos"],)"
            R"("sharedFiles":1,"thisPc":true},)"
            R"({"person":"carol@example.com","device":"Laptop","files":1,"bytes":9,)"
            R"("totalFiles":1,"totalBytes":9,"sharer":false,"shares":[],)"
            R"("sharedFiles":0,"thisPc":false}])");
  // One holdings document is listed under "project:p2", but the folder it names is announced in
  // "p1". With no announcement in the place itself, both lists stay empty.
  EXPECT_EQ(who_has("p2"), "[]");
  EXPECT_EQ(file_holders("p2"), "[]");
  // With no id for this PC, no row may be marked as it, not even Bob's, which was while the id was
  // 20.
  me.reset();
  const std::optional<std::string> p1 = "p1";
  const std::string scope = scope_of(p1);
  for (const PcSummary& pc : who_has_rows({docs, members, me, p1, scope}))
    EXPECT_FALSE(pc.this_pc) << pc.device;
  for (const ShareHolder& row : file_holder_rows({docs, members, me, p1, scope}))
    EXPECT_FALSE(row.this_pc) << row.doc_id;
}

}  // namespace
}  // namespace montaro::storage
