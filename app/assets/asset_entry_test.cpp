/*
 * Checks how a listed file is put together from its catalog entry and a temporary folder standing
 * for this PC, and how a device id leads to its owner's e-mail. One share with one real file and
 * one thumbnail serves all the rows, so a row's path decides `here` and its hash letter decides
 * `thumb`.
 */
#include "app/assets/asset_entry.hpp"

#include <gtest/gtest.h>

#include "tests/support/share_catalog.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::assets {
namespace {

namespace fs = std::filesystem;

// The entry's own values, its name, kind and automatic tag from its path, the automatic tag
// first and once, a copy and a thumbnail looked up by metadata only.
TEST(AssetOf, FromTheEntryAndThisPcsFolders) {
  test::TempDir dir;
  test::put_file(dir / "share/clips/Interview.MOV", "1234");
  // The file name is a hash of 64 times 'a', which the first row's entry carries; the rows with
  // 'b' find no thumbnail.
  test::put_file(dir / "thumbs" / (std::string(64, 'a') + ".png"), "png");
  const std::vector<fs::path> folders = {dir / "share"};
  const std::string doc = "share:8:1";
  const std::string owner = "bob@example.com";
  shares::ShareAnnouncement a;
  a.folder_name = "Footage";
  // AssetShare holds references, so the id, announcement, folders and owner are named variables
  // that outlive it.
  const AssetShare share{doc, a, folders, false, owner};
  struct Case {
    const char* path;
    char hash;
    std::set<std::string> tags;
    const char* name;
    const char* kind;
    std::optional<std::string> auto_tag;
    std::vector<std::string> listed;
    bool here, thumb;
  };
  // In the first row the set orders "b-roll" before "mov", yet "mov" is listed first and once,
  // being the automatic tag as well. "a.b/c" has its dot in the folder's name, so it gets no
  // automatic tag.
  const Case cases[] = {
      {"clips/Interview.MOV",
       'a',
       {"mov", "b-roll"},
       "Interview.MOV",
       "video",
       "mov",
       {"mov", "b-roll"},
       true,
       true},
      {"README", 'b', {"notes"}, "README", "other", std::nullopt, {"notes"}, false, false},
      {"Music/song.wav", 'b', {}, "song.wav", "audio", "wav", {"wav"}, false, false},
      {"a.b/c", 'b', {}, "c", "other", std::nullopt, {}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    shares::CatalogItem entry = test::catalog_item(c.path, 4, c.hash);
    entry.modified_ms = 9;
    // An empty set is passed as null, the way an untagged file arrives; "song.wav" must still list
    // "wav".
    const Asset asset = asset_of(share, entry, dir / "thumbs", c.tags.empty() ? nullptr : &c.tags);
    EXPECT_EQ(asset.doc_id, doc);
    EXPECT_EQ(asset.folder_name, "Footage");
    EXPECT_EQ(asset.path, c.path);
    EXPECT_EQ(asset.name, c.name);
    EXPECT_EQ(asset.size, 4u);
    EXPECT_EQ(asset.modified_ms, 9u);
    EXPECT_EQ(asset.kind, c.kind);
    EXPECT_EQ(asset.auto_tag, c.auto_tag);
    EXPECT_EQ(asset.tags, c.listed);
    EXPECT_EQ(asset.here, c.here);
    EXPECT_EQ(asset.thumb, c.thumb);
    EXPECT_EQ(asset.owner_email, owner);
    // Both are the caller's to fill, so they must come back unset.
    EXPECT_FALSE(asset.artifact || asset.used_by);
  }
}

TEST(OwnerEmailOf, TheFirstMemberWithTheDevice) {
  auto member = [](std::string email, std::vector<std::int64_t> devices) {
    server::Member m;
    m.user.email = std::move(email);
    for (std::int64_t d : devices) m.devices.push_back({server::DeviceId{d}, "PC", ""});
    return m;
  };
  // Device 2 belongs to both members, so the result shows that the order of members decides.
  const std::vector<server::Member> members = {member("ann@example.com", {1, 2}),
                                               member("bob@example.com", {2, 3})};
  EXPECT_EQ(owner_email_of(members, 2), "ann@example.com");
  EXPECT_EQ(owner_email_of(members, 3), "bob@example.com");
  EXPECT_EQ(owner_email_of(members, 4), "");
}

}  // namespace
}  // namespace montaro::assets
