// The shared folders of a workspace as the page lists them, from announcements of two members'
// PCs on the stand-in, with the local copies found on this PC; and a folder's catalog.

#include <gtest/gtest.h>

#include <fstream>
#include <regex>

#include "app/documents/documents.hpp"
#include "app/server/calls.hpp"
#include "app/shares/announcement.hpp"
#include "engine/blobs/ticket.hpp"
#include "tests/support/held_engine.hpp"
#include "tests/support/pc_reads.hpp"
#include "tests/support/two_members.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/two_members.hpp"

namespace montaro::commands {
namespace {

// 64 hex digits, the same for every announced item, so the entries differ by path, size and their
// remaining fields but never by hash.
const std::string k_b3 = std::string(63, 'a') + "1";

// A file that can't be opened reads as empty text, so a missing golden file shows up as a failed
// comparison.
std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
// Creates the parent folders first, so callers can name nested paths. The content is filler; the
// tests depend on the size.
void write_file(const std::filesystem::path& path, std::size_t size) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << std::string(size, 'x');
}

// Derives the totals from the items so that they agree with the catalog: sizes 3, 5, 7 and 1 give
// 4 files and 16 bytes. The items are summed before they are moved into the catalog.
shares::ShareAnnouncement announced(std::string name, std::vector<shares::CatalogItem> items) {
  shares::ShareAnnouncement a;
  a.folder_name = std::move(name);
  a.files = items.size();
  for (const auto& item : items) a.bytes += item.size;
  a.ticket = "blobticket";
  a.root = std::string(64, 'c');
  a.catalog = std::move(items);
  a.folder_path = "D:\\Footage\\" + a.folder_name;
  return a;
}

using keys::test_pcs::Pc;

using test::device;
// A failed ASSERT leaves only this helper; the test is marked failed but its next statements still
// run.
void put(Pc& pc, server::WorkspaceId ws, const std::string& id, const std::string& body) {
  auto put = documents::put_workspace_doc(pc.client(), ws, id, "library", body);
  ASSERT_TRUE(put) << put.error().full_text();
}

// Lists are asked for on Ann's PC, so her shares are the ones that can be mine and Bob's are those
// of another PC.
class WorkspaceSharesTest : public test::TwoMembersTest {
 protected:
  // The database lock is released on return, so a command called next can take it.
  void sql(const std::string& text) {
    auto connection = ann.core.t.state->lock_database();
    ASSERT_TRUE(connection->db.exec(text)) << text;
  }
  test::Answer list() {
    return ann.core.call("list_workspace_shares",
                         "{\"workspace\":" + std::to_string(ws.value) + "}");
  }

  test::EnvGuard computer{"COMPUTERNAME", "STUDIO"};  // the PC name the members sign in with
  test::TempDir here;
};

TEST_F(WorkspaceSharesTest, AnnouncedFoldersWithOwnersAndTheLocalCopiesFound) {
  // Bob's shoot: this PC downloaded the first and third file; the second is here at another size.
  put(bob, ws, "share:" + device(bob) + ":3",
      shares::write_share_announcement(announced(
          "Shoot", {{"a.mov", 3, k_b3, 10, ""},
                    {"b.mov", 5, k_b3, 11, std::string(64, 'e')},
                    {"Day 2/c.mov", 7, k_b3, 12, ""},
                    {"../outside.mov", 1, k_b3, 13, ""}})));
  write_file(here.path() / "pull" / "a.mov", 3);
  // One byte short of the announced 5, so b.mov must not count as held.
  write_file(here.path() / "pull" / "b.mov", 4);
  write_file(here.path() / "pull" / "Day 2" / "c.mov", 7);
  // Lies exactly where "../outside.mov" leads from the pull folder, and at the announced size, so
  // a lookup that followed the path out of the folder would find it.
  write_file(here.path() / "outside.mov", 1);
  // The workspace id and document id tie the pull folder to Bob's announcement; they must match
  // the document put above.
  sql("INSERT INTO pulls (ticket, dest, status, created_at, updated_at, workspace_id, doc_id) "
      "VALUES ('t', '" + (here.path() / "pull").string() + "', 'done', 1, 1, " +
      std::to_string(ws.value) + ", 'share:" + device(bob) + ":3')");
  // This document passes the prefix check but fails to parse; the next one already fails the
  // prefix check. Neither may add a row or an error.
  put(bob, ws, "share:" + device(bob) + ":4", "not an announcement");
  put(bob, ws, "item:1", "{}");

  // Ann's own project-folder share, found in its own folder, and one whose id has no number.
  auto own = announced("Added by Ann", {{"x.wav", 2, k_b3, 0, ""}, {"folder", 0, k_b3, 0, ""}});
  own.project = "p1";
  own.project_folder = true;
  put(ann, ws, "share:" + device(ann) + ":7", shares::write_share_announcement(own));
  write_file(here.path() / "own" / "x.wav", 2);
  // A directory stands where the zero-size entry "folder" is looked up, so something exists under
  // that name without being a regular file.
  std::filesystem::create_directories(here.path() / "own" / "folder");
  // The id 7 equals the number at the end of Ann's document id, which is how her announcement and
  // this local folder belong together.
  sql("INSERT INTO shares (id, folder, created_at, workspace_id) VALUES (7, '" +
      (here.path() / "own").string() + "', 1, " + std::to_string(ws.value) + ")");
  put(ann, ws, "share:" + device(ann) + ":x", shares::write_share_announcement(announced("Odd", {})));

  test::Answer answer = list();
  ASSERT_TRUE(answer.ok) << answer.json;
  // What varies from run to run: the service's ids and times.
  std::string text = std::regex_replace(answer.json, std::regex(R"("updatedAt":[1-9][0-9]*)"),
                                        R"("updatedAt":1)");
  // Each device gets its own fixed name, so the comparison still shows whose share a row is. The
  // closing colon in the pattern keeps device 1 from matching inside "share:12:".
  text = std::regex_replace(text, std::regex("share:" + device(ann) + ":"), "share:ANN:");
  text = std::regex_replace(text, std::regex("share:" + device(bob) + ":"), "share:BOB:");
  const auto golden = std::filesystem::path(MONTARO_SOURCE_DIR) / "app/commands/testdata" /
                      "workspace_shares.json";
  std::string expected = read_file(golden);
  while (!expected.empty() && expected.back() == '\n') expected.pop_back();
  EXPECT_EQ(text, expected);

  // Nobody is this PC without its device id.
  sql("DELETE FROM settings WHERE key = 'server_device_id'");
  answer = list();
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(answer.json.find("\"mine\":true"), std::string::npos);
  // The local id is filled in only for rows that are mine, so it has to disappear together with
  // that flag.
  EXPECT_EQ(answer.json.find("\"localId\":7"), std::string::npos);
}

TEST_F(WorkspaceSharesTest, NoSharesAndFailuresOfTheLists) {
  test::Answer answer = list();
  ASSERT_TRUE(answer.ok) << answer.json;
  // A workspace without shares is a success with an empty array, not an error.
  EXPECT_EQ(answer.json, "[]");
  // Here the service's refusal has to end the command instead of turning into an empty list.
  answer = ann.core.call("list_workspace_shares", R"({"workspace":999})");
  EXPECT_FALSE(answer.ok);
}

// The order matters: the first call needs a PC without an engine, and the later ones need the
// engine set in between.
TEST_F(WorkspaceSharesTest, CatalogsNeedTheEngineAndAReachablePc) {
  engine::blobs::EndpointAddress sharer;
  sharer.id = engine::blobs::NodeKey::generate().public_key();
  // Well formed, with a full hash and a fresh key, so it gets past ticket parsing and can only
  // fail at reaching the PC.
  const std::string ticket = engine::blobs::ticket_text(
      {sharer,
       {*engine::blobs::parse_hash(std::string(64, 'a')), engine::blobs::BlobFormat::hash_seq}});
  test::Answer answer = ann.core.call("list_catalog", "{\"ticket\":" + json::quote(ticket) + "}");
  EXPECT_EQ(answer.json, "\"The transfer engine is still starting. Try again in a moment.\"");
  ASSERT_TRUE(ann.core.t.state->set_engine(std::make_shared<test::HeldEngine>(here.path())));
  answer = ann.core.call("list_catalog", R"({"ticket":"nonsense"})");
  EXPECT_FALSE(answer.ok);
  // Only part of the text is compared, because this error isn't one of those list_catalog rewords.
  EXPECT_NE(answer.json.find("that is not a valid ticket"), std::string::npos) << answer.json;
  // An engine without an endpoint reaches nobody.
  answer = ann.core.call("list_catalog", "{\"ticket\":" + json::quote(ticket) + "}");
  EXPECT_EQ(answer.json,
            "\"The PC this comes from can't be reached right now. Montaro needs to be running "
            "there. This download continues by itself when it can.\"");
}

}  // namespace
}  // namespace montaro::commands
