/*
 * Runs used_files on a temporary state with files on disk, hand-built share documents and
 * generated .drp archives. One test follows which of several places a media path is taken from;
 * the other expects an empty list when no .drp can be used. Both make this PC device 7, so the
 * "share:7:" documents are its own.
 */
#include "app/assets/used_files.hpp"

#include <gtest/gtest.h>

#include "app/places/places.hpp"
#include "app/resolve/testing/drp_fixture.hpp"
#include "app/shares/announcement.hpp"
#include "tests/support/share_catalog.hpp"
#include "tests/support/test_state.hpp"

namespace montaro::assets {
namespace {

namespace fs = std::filesystem;

// `hash` is one character for the whole hash; the tags below are keyed by that character repeated
// 64 times.
shares::CatalogItem used_item(std::string path, char hash, std::uint64_t size = 4) {
  return test::catalog_item(std::move(path), size, hash);
}

// Leaving `project` empty announces the folder outside any project. The body goes through the real
// writer, so the code under test has to parse it back.
server::Doc share_doc(std::string id, std::int64_t device, std::string folder,
                      std::optional<std::string> project, std::vector<shares::CatalogItem> items) {
  shares::ShareAnnouncement a;
  a.folder_name = "F";
  a.ticket = "t";
  a.folder_path = std::move(folder);
  a.project = std::move(project);
  a.catalog = std::move(items);
  server::Doc d;
  d.id = std::move(id);
  d.device_id = server::DeviceId{device};
  d.body = shares::write_share_announcement(a);
  return d;
}

// The device id is what links a share to this email as its owner.
server::Member member(std::string email, std::int64_t device) {
  server::Member m;
  m.user.email = std::move(email);
  m.devices.push_back(server::Device{server::DeviceId{device}, "PC", ""});
  return m;
}

std::string drp_using(const std::vector<std::string>& paths) {
  return resolve::testing::drp_fixture_bytes(
      {resolve::testing::drp_part("project.xml", resolve::testing::drp_project_xml(paths, {}))});
}

struct Used {
  std::string doc_id, path, used_by, owner;
  bool here, mine;
  std::vector<std::string> tags;
  bool operator==(const Used&) const = default;
};
// GoogleTest finds this overload by argument-dependent lookup and uses it to print a mismatch in
// readable form.
void PrintTo(const Used& u, std::ostream* out) {
  *out << u.doc_id << " " << u.path << " " << u.used_by << " " << u.owner << " " << u.here
       << u.mine;
  for (const std::string& t : u.tags) *out << " " << t;
}

// The project's two .drp files on this PC use files of other places; each is added once, from the
// most specific shared folder, or the one whose copy is here.
TEST(UsedFiles, TheProjectsDrpFilesBringInWhatTheyUseFromElsewhere) {
  test::TestState t;
  t.set("server_device_id", "7");
  const fs::path own = t.dir / "Ep 12";
  const fs::path own_lib = t.dir / "Own lib";
  const fs::path beat_copy = t.dir / "Beat copy";
  // Three of these five paths give an Asset. "clip.mov" lies in the project's own share and
  // "D:\Nowhere" in no share, so both are left out.
  const std::vector<std::string> first_paths = {
      "D:\\MEDIA\\Music\\Song.wav", "D:\\Music\\beat.wav", (own / "clip.mov").string(),
      (own_lib / "logo.png").string(), "D:\\Nowhere\\x.wav"};
  const std::string first = drp_using(first_paths);
  // "Song.wav" was already added through the first .drp, under another spelling, so only
  // "logo.png" is new here.
  const std::string second = drp_using({"D:\\Media\\Music\\Song.wav", "D:\\Media\\logo.png"});
  test::put_file(own / "Edit/Final edit.drp", first);
  test::put_file(own / "Edit/Second.drp", second);
  test::put_file(own / "clip.mov", "clip");
  test::put_file(own_lib / "logo.png", "logo");
  test::put_file(beat_copy / "beat.wav", "beat");
  {
    auto connection = t.state->lock_database();
    // Records a downloaded copy of "share:9:3" on this PC, so its "beat.wav" is expected as here
    // but not as mine.
    ASSERT_TRUE(places::upsert_folder_place(connection->db, 1, "share:9:3", beat_copy.string(),
                                            "download"));
  }
  // "Elsewhere.drp" is announced but never put on disk, so it is skipped. "share:8:1" and
  // "share:8:2" both cover "Song.wav", and the deeper folder is expected to win. "share:8:3" and
  // "share:9:3" announce the same folder path, which leaves the local copy to decide.
  const std::vector<server::Doc> docs = {
      share_doc("share:7:1", 7, own.string(), "p1",
                {used_item("Edit/Final edit.drp", 'a', first.size()),
                 used_item("Edit/Second.drp", 'b', second.size()), used_item("clip.mov", 'c'),
                 used_item("Edit/Elsewhere.drp", 'd')}),
      share_doc("share:8:1", 8, "D:\\Media", std::nullopt,
                {used_item("Music/Song.wav", '5'), used_item("logo.png", '6')}),
      share_doc("share:8:2", 8, "D:\\Media\\Music", std::nullopt, {used_item("Song.wav", '5')}),
      share_doc("share:8:3", 8, "D:\\Music", std::nullopt, {used_item("beat.wav", 'e')}),
      share_doc("share:9:3", 9, "D:\\Music", std::nullopt, {used_item("beat.wav", 'e')}),
      share_doc("share:7:2", 7, own_lib.string(), std::nullopt, {used_item("logo.png", '7')}),
  };
  // No member has device 9, which is why "beat.wav" is expected with an empty owner.
  const std::vector<server::Member> members = {member("ann@example.com", 7),
                                               member("bob@example.com", 8)};
  CurrentTags tags;
  // The automatic "wav" comes first in the result, then these in byte order, with "Music" before
  // "score".
  tags[std::string(64, '5')] = {"score", "Music"};
  const auto assets = used_files(*t.state, 1, "p1", docs, members, tags, t.dir / "thumbs");
  std::vector<Used> got;
  for (const Asset& a : assets) {
    EXPECT_FALSE(a.artifact);
    got.push_back(
        {a.doc_id, a.path, a.used_by.value_or("none"), a.owner_email, a.here, a.mine, a.tags});
  }
  const std::vector<Used> expected = {
      // Media path order of the first .drp: this PC's paths sort before the drive paths.
      {"share:7:2", "logo.png", "Final edit.drp", "ann@example.com", true, true, {"png"}},
      {"share:8:2",
       "Song.wav",
       "Final edit.drp",
       "bob@example.com",
       false,
       false,
       {"wav", "Music", "score"}},
      // The smaller id would win, but only the other PC's copy is here.
      {"share:9:3", "beat.wav", "Final edit.drp", "", true, false, {"wav"}},
      {"share:8:1", "logo.png", "Second.drp", "bob@example.com", false, false, {"png"}},
  };
  // Order counts too: what the first .drp uses comes before what the second adds.
  EXPECT_EQ(got, expected);
}

TEST(UsedFiles, NothingForAnotherPlaceOrADamagedOrMissingDrp) {
  test::TestState t;
  t.set("server_device_id", "7");
  const fs::path own = t.dir / "Ep 12";
  test::put_file(own / "Damaged.drp", "not an archive");
  // "Damaged.drp" is on disk with its announced 14 bytes but is no archive, and "Missing.drp" was
  // never written. Neither yields a media path, and neither stops the listing.
  const std::vector<server::Doc> docs = {
      share_doc("share:7:1", 7, own.string(), "p1",
                {used_item("Damaged.drp", '1', 14), used_item("Missing.drp", '2')}),
      share_doc("share:8:1", 8, "D:\\Media", std::nullopt, {used_item("a.wav", '5')}),
  };
  EXPECT_TRUE(used_files(*t.state, 1, "p1", docs, {}, {}, t.dir / "thumbs").empty());
  // No share is announced for "p2", so there is no .drp to look for.
  EXPECT_TRUE(used_files(*t.state, 1, "p2", docs, {}, {}, t.dir / "thumbs").empty());
}

}  // namespace
}  // namespace montaro::assets
