// Bob shares a project folder, a library folder and artifacts, and Ann lists them from her PC:
// what she holds, what is installed, who tags what, and the library files Bob's edit uses. Then a
// doctored announcement of Bob's names paths outside any shared folder, and nothing of Ann's
// outside her folders is opened.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/core/adapted_texts.hpp"
#include "app/resolve/testing/drp_fixture.hpp"
#include "app/resolve_files/share_places.hpp"
#include "app/shares/announcement.hpp"
#include "app/shares/detail/thumb_state.hpp"
#include "app/shares/thumb_folders.hpp"
#include "engine/blobs/hash.hpp"
#include "engine/blobs/sha256_file.hpp"
#include "json/writer.hpp"
#include "tests/e2e/folder_watch.hpp"
#include "tests/support/own_resolve.hpp"
#include "tests/support/share_catalog.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/two_members.hpp"

namespace montaro::commands {
namespace {

namespace fs = std::filesystem;

// One file of a catalog, its digests from its content.
shares::CatalogItem listed_item(std::string path, std::string_view content,
                                std::uint64_t modified_ms) {
  shares::CatalogItem i;
  i.path = std::move(path);
  i.size = content.size();
  // The BLAKE3 hex is also what tag() names an asset by and what the cached thumbnail's name is
  // made from, so they have to be made from the same content.
  i.blake3 = engine::blobs::blake3_of(content).to_hex();
  // The time is handed in rather than taken from a clock, which keeps the golden listings the same
  // on each run.
  i.modified_ms = modified_ms;
  i.sha256 = engine::blobs::sha256_hex(content);
  return i;
}

// A file as announced. The content gives size and digests only; a copy exists on Ann's PC just
// where SetUp puts one.
struct SharedFile {
  const char* path;
  std::string content;
};

// Bob announces three shares and Ann one, and Ann holds only part of what Bob offers, so a listing
// mixes files that are here with files that are not. As in any fixture, SetUp runs anew for each
// test, so tags, installs and cached readings do not carry over.
class AssetListing : protected test::OwnResolve, public test::BobsDocumentsTest {
 protected:
  void SetUp() override {
    BobsDocumentsTest::SetUp();
    if (HasFatalFailure()) return;
    // Ann's own document ids begin with her device id, which exists only once the base SetUp has
    // run.
    ann_share = "share:" + *ann.core.setting("server_device_id") + ":";
    // Numbers 1 to 3 are taken by these shares. Tests that add one of Bob's use other numbers, 4,
    // 9 and 10, so that they do not overwrite these.
    project = bob_share + "1";
    library = bob_share + "2";
    looks = bob_share + "3";
    const std::string edit = resolve_files::portable_project_folder(project);
    // The project file names four media files: one in the project's own folder, one in the
    // library, one among the artifacts and one that no share holds. The first path is built from
    // the share id, so the bytes of the .drp change with Bob's device id.
    drp = resolve::testing::drp_fixture_bytes({resolve::testing::drp_part(
        "project.xml", resolve::testing::drp_project_xml(
                           {edit + "\\Footage\\A001.mov", "/srv/bob/Library/Music/Song.wav",
                            "/srv/bob/Looks/Warm.cube", "/nowhere/Lost.mov"},
                           {}))});
    // Damaged.drp is no archive: the project's listing has to succeed with an unreadable project
    // file in it.
    project_files = {{"Edit/Final edit.drp", drp},
                     {"Edit/Damaged.drp", "not an archive"},
                     {"Footage/A001.mov", "frames of A001"}};
    // Ann downloads nothing of this share, so these files are known to her only from the
    // announcement.
    library_files = {
        {"Music/Song.wav", "a song"}, {"Logos/Logo.png", "a logo"}, {"Docs/readme.txt", "read me"}};
    // Tests and the local copies below use the first two entries by index, 0 for Warm.cube and 1
    // for Cold.cube, so new files belong at the end.
    looks_files = {{"Warm.cube", "LUT_3D_SIZE 2\n0 0 0\n1 1 1\n"},
                   {"Cold.cube", "LUT_3D_SIZE 2\n1 1 1\n0 0 0\n"},
                   {"Pack.drfx", "a template bundle"},
                   {"Lower Third.setting", "{ Tools = {} }"}};
    // Bob's folders are texts to Ann: nothing of his is on her PC.
    announce(project, "Ep 12", "/srv/bob/Ep 12", "p1", true, project_files);
    announce(library, "Library", "/srv/bob/Library", std::nullopt, false, library_files);
    announce(looks, "Looks", "/srv/bob/Looks", "artifacts", false, looks_files);
    // Ann's own stock footage, in her library.
    test::put_file(here / "Stock/Clouds.mov", "clouds");
    shares::ShareAnnouncement stock;
    stock.folder_name = "Stock";
    stock.ticket = "annticket";
    stock.folder_path = (here / "Stock").string();
    stock.catalog = {listed_item("Clouds.mov", "clouds", 5)};
    stock.files = 1;
    // Sent through Ann's client because the id carries her device id; a document written under
    // another PC's id is refused, as the forged tag log shows.
    auto put = documents::put_workspace_doc(ann.client(), ws, ann_share + "1", "library",
                                            shares::write_share_announcement(stock));
    ASSERT_TRUE(put) << put.error().full_text();
    // What Ann downloaded: the edit and one clip of the project, and two LUTs.
    ann_downloaded(project, here / "Ep 12");
    // Only two of the four files get a local copy below; Pack.drfx and Lower Third.setting stay
    // announced but not here.
    ann_downloaded(looks, here / "Looks");
    // The local copies have the announced content, so their sizes match the catalog.
    test::put_file(here / "Ep 12/Edit/Final edit.drp", drp);
    test::put_file(here / "Ep 12/Edit/Damaged.drp", "not an archive");
    test::put_file(here / "Ep 12/Footage/A001.mov", "frames of A001");
    test::put_file(here / "Looks/Warm.cube", looks_files[0].content);
    test::put_file(here / "Looks/Cold.cube", looks_files[1].content);
    // A thumbnail Ann already has.
    test::put_file(shares::thumb_cache_folder(ann.core.t.state->data_folder()) /
                       shares::thumb_name(engine::blobs::blake3_of("a logo").to_hex()),
                   "png");
  }

  // Publishes one share as Bob's PC would, with the catalog worked out from `files`.
  void announce(const std::string& id, const std::string& name, const std::string& folder,
                std::optional<std::string> place, bool project_folder,
                const std::vector<SharedFile>& files) {
    shares::ShareAnnouncement a;
    a.folder_name = name;
    a.ticket = "blobticket";
    a.folder_path = folder;
    a.project = std::move(place);
    a.project_folder = project_folder;
    // A fixed start, one millisecond later per file: in the library, Song.wav gets 1700000000000
    // and Logo.png 1700000000001.
    std::uint64_t at = 1'700'000'000'000;
    for (const SharedFile& f : files) {
      a.catalog.push_back(listed_item(f.path, f.content, at++));
    }
    a.files = a.catalog.size();
    // The document's scope comes from the place: "artifacts" stays as it is, "p1" becomes
    // "project:p1" and none becomes "library". It reads a.project, since `place` was moved from
    // above.
    put(id,
        a.project ? (*a.project == "artifacts" ? "artifacts" : "project:" + *a.project) : "library",
        shares::write_share_announcement(a));
  }

  // The commands take null for the library, so an empty place must be written as null and not as
  // an empty text.
  static std::string place_arg(const std::optional<std::string>& place) {
    return place ? json::quote(*place) : "null";
  }
  test::Answer list(Pc& pc, const std::optional<std::string>& place) {
    return pc.core.call("list_assets", "{\"workspace\":" + std::to_string(ws.value) +
                                           ",\"project\":" + place_arg(place) + "}");
  }
  // Tags an asset by the hash of its content, not by share or path. The scope is the place, so the
  // same content can carry different tags in the library and in a project.
  test::Answer tag(Pc& pc, const std::optional<std::string>& place, std::string_view content,
                   const std::string& name, const std::string& tag_text) {
    return pc.core.call("set_tag", "{\"workspace\":" + std::to_string(ws.value) +
                                       ",\"project\":" + place_arg(place) + ",\"asset\":" +
                                       json::quote(engine::blobs::blake3_of(content).to_hex()) +
                                       ",\"name\":" + json::quote(name) +
                                       ",\"tag\":" + json::quote(tag_text) + ",\"on\":true}");
  }
  // For the commands that take one file of a share, sent from Ann's PC.
  test::Answer on_file(const char* command, const std::string& doc, const std::string& path) {
    return ann.core.call(command, "{\"workspace\":" + std::to_string(ws.value) + ",\"doc\":" +
                                      json::quote(doc) + ",\"path\":" + json::quote(path) + "}");
  }

  // The reply with what differs from run to run named: the PCs' device ids, the folders, and
  // the size and hash of the .drp, which holds Bob's device id in a path.
  std::string normalised(std::string reply) {
    // The comma is part of the pattern so that a longer number is not cut: size 1234 must not
    // match the start of 12345.
    reply = test::replace_all(std::move(reply), "\"size\":" + std::to_string(drp.size()) + ",",
                              "\"size\":\"<drp>\",");
    // The hash is replaced wherever it stands in the reply, not only in the file's own entry.
    reply = test::replace_all(std::move(reply), engine::blobs::blake3_of(drp).to_hex(), "<drp>");
    reply = test::replace_all(std::move(reply), bob_share, "share:BOB:");
    reply = test::replace_all(std::move(reply), ann_share, "share:ANN:");
    reply = test::replace_all(std::move(reply), resolve.path().string(), "<resolve>");
    // Puts each entry that starts with docId on its own line, so a golden copy differs by line
    // when one asset changes.
    return test::replace_all(std::move(reply), "},{\"docId\"", "},\n{\"docId\"");
  }
  static std::string golden(const char* name) {
    std::string text =
        test::read_file(fs::path(MONTARO_SOURCE_DIR) / "app/commands/testdata" / name);
    while (!text.empty() && text.back() == '\n') text.pop_back();
    return text;
  }

  test::TempDir here;
  std::string ann_share, project, library, looks, drp;
  std::vector<SharedFile> project_files, library_files, looks_files;
};

TEST_F(AssetListing, AnnsListingsMatchTheirGoldenCopies) {
  // The tags cover both PCs and two scopes: Bob and Ann each tag in the library, and Ann tags in
  // project p1.
  ASSERT_TRUE(tag(bob, std::nullopt, "a song", "Song.wav", "Music").ok);
  ASSERT_TRUE(tag(ann, "p1", "frames of A001", "A001.mov", "b-roll").ok);
  ASSERT_TRUE(tag(ann, std::nullopt, "a logo", "Logo.png", "brand").ok);
  struct Case {
    std::optional<std::string> place;
    const char* golden;
  };
  const Case cases[] = {{std::nullopt, "list_assets_library.json"},
                        {"artifacts", "list_assets_artifacts.json"},
                        {"p1", "list_assets_project.json"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    const test::Answer answer = list(ann, c.place);
    ASSERT_TRUE(answer.ok) << answer.json;
    // The whole reply is compared, so a new, renamed or reordered field in a listing needs new
    // golden copies.
    EXPECT_EQ(normalised(answer.json), golden(c.golden));
  }
}

TEST_F(AssetListing, TagsFromBothPcsShowOnBothAndAForgedLogDoesnt) {
  ASSERT_TRUE(tag(bob, std::nullopt, "a song", "Song.wav", "Music").ok);
  // The same content gets a tag from each PC, so the listing has to merge two logs.
  ASSERT_TRUE(tag(ann, std::nullopt, "a song", "Song.wav", "Score").ok);
  // Bob's PC writing a log in Ann's name.
  const std::string forged = "tags:" + *ann.core.setting("server_device_id") + ":library";
  // Bob's client writes under an id that holds Ann's device id. The write itself has to fail, and
  // the listings below must not show the tag either.
  auto put_forged = documents::put_workspace_doc(
      bob.client(), ws, forged, "library",
      "{\"ops\":[{\"asset\":\"" + engine::blobs::blake3_of("a logo").to_hex() +
          "\",\"tag\":\"forged\",\"on\":true,\"at\":1}]}");
  EXPECT_FALSE(put_forged);
  // Both PCs must come to the same result, whichever of them wrote a tag.
  for (Pc* pc : {&ann, &bob}) {
    const test::Answer answer = list(*pc, std::nullopt);
    ASSERT_TRUE(answer.ok) << answer.json;
    EXPECT_NE(answer.json.find("\"path\":\"Music/Song.wav\",\"name\":\"Song.wav\""),
              std::string::npos);
    // "wav" comes from the file itself and stands before the tags people gave. It is not counted
    // in allTags, whose full list is compared below.
    EXPECT_NE(answer.json.find("\"tags\":[\"wav\",\"Music\",\"Score\"]"), std::string::npos)
        << answer.json;
    EXPECT_EQ(answer.json.find("forged"), std::string::npos);
    EXPECT_NE(
        answer.json.find("\"allTags\":[{\"tag\":\"Music\",\"n\":1},{\"tag\":\"Score\",\"n\":1}]"),
        std::string::npos)
        << answer.json;
  }
}

// A tag of the library's scope stays out of a project's own files but counts in allTags; a file the
// project uses from the library shows its tags of every scope.
TEST_F(AssetListing, ScopeTagsStayInTheirScope) {
  // The clip is tagged in the library's scope although the library does not hold it; the song, a
  // library file, is tagged in the project's scope.
  ASSERT_TRUE(tag(ann, std::nullopt, "frames of A001", "A001.mov", "Pick").ok);
  ASSERT_TRUE(tag(ann, "p1", "a song", "Song.wav", "Temp").ok);
  const test::Answer project_list = list(ann, "p1");
  ASSERT_TRUE(project_list.ok) << project_list.json;
  EXPECT_NE(project_list.json.find("\"path\":\"Footage/A001.mov\""), std::string::npos);
  // "Pick" shows first in allTags, after every asset: A001 in the project doesn't carry it.
  EXPECT_EQ(project_list.json.find("\"Pick\""), project_list.json.find("\"tag\":\"Pick\"") + 6);
  // The song belongs to the library but is used by the project's edit, so the project's tag shows
  // on it here.
  EXPECT_NE(project_list.json.find("\"tags\":[\"wav\",\"Temp\"]"), std::string::npos);
  const test::Answer library_list = list(ann, std::nullopt);
  ASSERT_TRUE(library_list.ok);
  // In the library the song shows no project tag.
  EXPECT_NE(library_list.json.find("\"path\":\"Music/Song.wav\",\"name\":\"Song.wav\",\"size\":6,"
                                   "\"modifiedMs\":1700000000000,\"blake3\":\"" +
                                   engine::blobs::blake3_of("a song").to_hex() +
                                   "\",\"kind\":\"audio\",\"tags\":[\"wav\"]"),
            std::string::npos)
      << library_list.json;
  // allTags counts both scopes: Temp was given in p1 and is still listed for the library, though
  // the song's own entry above ends at "wav".
  EXPECT_NE(
      library_list.json.find("\"allTags\":[{\"tag\":\"Pick\",\"n\":1},{\"tag\":\"Temp\",\"n\":1}]"),
      std::string::npos);
}

TEST_F(AssetListing, TheDownloadedLutInstallsOnceAndShowsInstalled) {
  test::put_file(here / "elsewhere/victim.cube", "precious");
  const std::string before = engine::blobs::sha256_file_hex(here / "elsewhere/victim.cube").value();
  fs::create_directories(resolve / "LUT/Montaro");
  // The planted link has the unfinished copy's name, so writing through it would change the
  // victim, whose digest is compared after the install.
  fs::create_symlink(here / "elsewhere/victim.cube",
                     resolve / "LUT/Montaro/Warm.cube.montaro-partial");
  const test::Answer installed = on_file("install_artifact", looks, "Warm.cube");
  ASSERT_TRUE(installed.ok) << installed.json;
  EXPECT_EQ(engine::blobs::sha256_file_hex(here / "elsewhere/victim.cube").value(), before);
  EXPECT_EQ(test::read_file(resolve / "LUT/Montaro/Warm.cube"), looks_files[0].content);
  // The refusal comes from the name now being taken, and the listing below must still show the
  // first install.
  const test::Answer again = on_file("install_artifact", looks, "Warm.cube");
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(
      again.json,
      json::quote("A file named Warm.cube is already installed there. Nothing was replaced."));
  const test::Answer listing = list(ann, "artifacts");
  ASSERT_TRUE(listing.ok) << listing.json;
  const std::size_t warm = listing.json.find("\"name\":\"Warm.cube\"");
  ASSERT_NE(warm, std::string::npos);
  // The left side finds the first "installed" in the whole listing, the right side the first
  // install field after Warm.cube's name. They are equal only if that field is Warm.cube's and
  // says installed.
  EXPECT_EQ(listing.json.find("\"install\":\"installed\""),
            listing.json.find("\"install\":", warm));
  const std::size_t cold = listing.json.find("\"name\":\"Cold.cube\"");
  // Both searches start at Cold.cube's name, so this looks at its own state only: installing one
  // LUT must not mark the other.
  EXPECT_EQ(listing.json.find("\"install\":\"none\"", cold),
            listing.json.find("\"install\":", cold));
}

TEST_F(AssetListing, ADrpIsReadOncePerContentAndOnlyFromThisPc) {
  const test::Answer first = list(ann, "p1");
  ASSERT_TRUE(first.ok) << first.json;
  // Shows that the edit was really read; without this, the comparison with the cached listing
  // could pass with nothing to compare.
  ASSERT_NE(first.json.find("\"usedBy\":\"Final edit.drp\""), std::string::npos);
  // The same catalogued content is not read again: a changed copy of the same size still gives
  // what was read.
  test::put_file(here / "Ep 12/Edit/Final edit.drp", std::string(drp.size(), 'x'));
  // The copy on disk is now only x's. A second reading would find no archive and lose the usedBy
  // entries, so an equal reply means the earlier reading was used.
  const test::Answer cached = list(ann, "p1");
  ASSERT_TRUE(cached.ok);
  EXPECT_EQ(cached.json, first.json);
  // Not on this PC any more: it adds nothing.
  fs::remove(here / "Ep 12/Edit/Final edit.drp");
  // The reading may still be cached, but it counts only while the file is on this PC, so each
  // listing has to look for the file again.
  const test::Answer gone = list(ann, "p1");
  ASSERT_TRUE(gone.ok);
  EXPECT_EQ(gone.json.find("usedBy"), std::string::npos) << gone.json;
}

TEST_F(AssetListing, AnotherPcsThumbnailsAreAskedForOnceAMinute) {
  shares::ShareAnnouncement a;
  a.folder_name = "Stills";
  a.ticket = "blobticket";
  // Of the shares here, only this one has a thumbnail ticket, and that is what makes a listing ask
  // for thumbnails.
  a.thumbs_ticket = "thumbticket";
  a.catalog = {listed_item("still.png", "a still", 1), listed_item("notes.txt", "notes", 2)};
  a.files = 2;
  const std::string stills = bob_share + "4";
  put(stills, "library", shares::write_share_announcement(a));
  // Copies the time out under the lock and lets go of it on return, so a test can list again
  // without holding the state.
  auto last_fetch = [&]() -> std::optional<std::chrono::steady_clock::time_point> {
    auto held = shares::detail::thumb_state(*ann.core.t.state).lock();
    auto found = held->last_fetch.find(stills);
    if (found == held->last_fetch.end()) return std::nullopt;
    return found->second;
  };
  // Waits until no fetch for this share is running. A running fetch would hold back a new one too,
  // and the test could not tell that from the one-minute limit.
  auto idle = [&] {
    return test::wait_for([&] {
      return !shares::detail::thumb_state(*ann.core.t.state).lock()->in_flight.contains(stills);
    });
  };
  // The first listing has no earlier request to go by, so it must record one.
  ASSERT_TRUE(list(ann, std::nullopt).ok);
  const auto first = last_fetch();
  ASSERT_TRUE(first);
  ASSERT_TRUE(idle());
  // Recorded as of now: a listing answers within the call's 30 s limit, so the next one is within
  // the minute however loaded the machine is.
  const auto recent = std::chrono::steady_clock::now();
  shares::detail::thumb_state(*ann.core.t.state).lock()->last_fetch[stills] = recent;
  ASSERT_TRUE(list(ann, std::nullopt).ok);
  EXPECT_EQ(last_fetch(), recent);  // within the minute, no new request
  {
    // The inner block ends the lock before last_fetch and the next listing need the same state.
    auto held = shares::detail::thumb_state(*ann.core.t.state).lock();
    // Moving the time back by 61 seconds puts the last request just past the minute without
    // waiting for it.
    held->last_fetch[stills] -= std::chrono::seconds(61);
  }
  // The time after the shift is kept, so that a change can only come from the listing that
  // follows.
  const auto moved = last_fetch();
  ASSERT_TRUE(list(ann, std::nullopt).ok);
  EXPECT_NE(last_fetch(), moved);  // a minute later, and with no fetch running, one more
  // Ann's own share and Bob's shares without a thumbnail ticket ask for nothing.
  auto held = shares::detail::thumb_state(*ann.core.t.state).lock();
  EXPECT_EQ(held->last_fetch.size(), 1u);
}

// A doctored announcement of Bob's: paths that climb out, an absolute one, an empty component,
// and Ann's own folder outside any share named as Bob's folder.
TEST_F(AssetListing, ADoctoredAnnouncementOpensNothingOutsideTheShare) {
  // Each secret is 6 bytes, the size the catalog claims for it, so a wrong size cannot be what
  // keeps a file from being opened.
  test::put_file(here / "outside/secret.mov", "secret");
  test::put_file(here / "outside/secret.txt", "secret");
  test::put_file(here / "outside/secret.cube", "secret");
  test::put_file(here / "Looks/x.mov", "secret");
  const std::string doctored = bob_share + "9";
  std::string body =
      "{\"folder_name\":\"Looks\",\"files\":6,\"bytes\":36,\"ticket\":\"t\",\"catalog\":[";
  const std::string absolute = (here / "outside/secret.txt").string();
  // Ann's copy of this share is set to here/Looks, so "../outside/secret.mov" joined to it would
  // reach the real file in here/outside. The last three are plain names, valid in a catalog, that
  // exist only in the outside folder.
  const std::string paths[] = {"../outside/secret.mov",
                               "../outside/secret.txt",
                               "../outside/secret.cube",
                               "/etc/passwd",
                               absolute,
                               "a//b.mov",
                               "secret.mov",
                               "secret.txt",
                               "secret.cube"};
  for (std::size_t i = 0; i < std::size(paths); ++i) {
    if (i) body += ",";
    body += json::to_json(test::catalog_item(paths[i], 6, 'c'));
  }
  // The announced folder really exists on Ann's PC and holds the secrets. If it were taken for a
  // local folder, secret.mov would count as here.
  body += "],\"folder_path\":" + json::quote((here / "outside").string()) +
          ",\"project\":\"artifacts\",\"thumbs_ticket\":\"\"}";
  put(doctored, "artifacts", body);
  shares::ShareAnnouncement etc;
  etc.folder_name = "etc";
  etc.ticket = "t";
  etc.folder_path = "/etc";
  etc.project = "artifacts";
  // The size is that of the real file where there is one, so hostname would match if /etc were
  // looked into.
  etc.catalog = {test::catalog_item(
      "hostname", fs::exists("/etc/hostname") ? fs::file_size("/etc/hostname") : 0, 'c')};
  put(bob_share + "10", "artifacts", shares::write_share_announcement(etc));
  ann_downloaded(doctored, here / "Looks");

  // The watch starts after the secrets are written, so those writes are not counted, and before
  // the listing, so that is.
  test::FolderWatch watch(here / "outside", "none");
  const test::Answer listing = list(ann, "artifacts");
  ASSERT_TRUE(listing.ok) << listing.json;
  // Paths that climb, start at the root or have an empty component are left out of the listing
  // altogether, rather than shown as not here.
  for (const char* bad : {"../", "/etc/passwd", "a//b"})
    EXPECT_EQ(listing.json.find(bad), std::string::npos) << bad;
  // The safe names are listed, and none is here: the folder Bob names is not Ann's.
  const std::size_t secret = listing.json.find("\"path\":\"secret.mov\"");
  ASSERT_NE(secret, std::string::npos);
  // Both searches start at the entry's path and must meet at its first "here" field, which has to
  // be false.
  EXPECT_EQ(listing.json.find("\"here\":false", secret), listing.json.find("\"here\":", secret));
  const std::size_t host = listing.json.find("\"path\":\"hostname\"");
  ASSERT_NE(host, std::string::npos);
  EXPECT_EQ(listing.json.find("\"here\":false", host), listing.json.find("\"here\":", host));

  // The two answers tell how far a request got: a bad path is treated as not in the catalog, while
  // a plain name is found there and stops because Ann has no copy.
  const std::string gone = json::quote("That file is no longer in the folder.");
  const std::string not_here = json::quote("It is not on this PC yet. Download it first.");
  struct Case {
    const char* command;
    std::string path;
    std::string reply;
  };
  // open_asset refuses /etc/passwd for its kind before it looks in the catalog. The absolute path
  // to secret.txt has an accepted kind, so it gets as far as the catalog and is not found there.
  const Case cases[] = {
      {"preview_url", "../outside/secret.mov", gone},
      {"preview_url", "a//b.mov", gone},
      {"open_asset", "../outside/secret.txt", gone},
      {"open_asset", absolute, gone},
      {"open_asset", "/etc/passwd", json::quote(core::k_open_refused_kind)},
      {"install_artifact", "../outside/secret.cube", gone},
      {"install_artifact", "/etc/passwd", gone},
      {"preview_url", "secret.mov", not_here},
      {"open_asset", "secret.txt", not_here},
      {"install_artifact", "secret.cube",
       json::quote("Download it first: only files on this PC can be installed.")},
  };
  for (const Case& c : cases) {
    // The parentheses make the right side a std::string first; two plain character pointers cannot
    // be added.
    SCOPED_TRACE(c.command + (" " + c.path));
    const test::Answer answer = on_file(c.command, doctored, c.path);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, c.reply);
  }
  // Events are collected once, at the end, so the counts cover the listing and all the commands:
  // nothing in the outside folder may have been opened or placed.
  watch.take_events();
  EXPECT_EQ(watch.opened(), 0u);
  EXPECT_EQ(watch.placed(), 0u);
}

}  // namespace
}  // namespace montaro::commands
