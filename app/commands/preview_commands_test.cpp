// Bob's shared folder as Ann's page plays and opens its files: media URLs for her copies of his
// sound and video files, her desktop's app for his text files, and refusals of everything else,
// most of them before the service is asked.

#include <gtest/gtest.h>

#include "app/core/app_state.hpp"
#include "app/media/media_registry.hpp"
#include "app/review/review_session.hpp"
#include "app/shares/announcement.hpp"
#include "json/writer.hpp"
#include "tests/support/desktop_stand_in.hpp"
#include "tests/support/share_catalog.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/two_members.hpp"

namespace montaro::commands {
namespace {

namespace fs = std::filesystem;

// 15 bytes. The catalog announces this size for every file, so a copy of any other length doesn't
// count as downloaded.
constexpr std::string_view k_clip = "moving pictures";

// OwnDesktop is the first base, so it is constructed before the two members and destroyed after
// them. The tests read its record to learn which file, if any, reached the desktop's app.
class PreviewCommands : protected test::OwnDesktop, public test::BobsDocumentsTest {
 protected:
  void SetUp() override {
    BobsDocumentsTest::SetUp();
    // A failed ASSERT in the base's SetUp only returns from that function, so it has to be checked
    // here before its members are used.
    if (HasFatalFailure()) return;
    footage = bob_share + "1";
    // The catalog promises more than Ann has on disk: missing.mov is never written, short.mov is
    // too short, and three entries lead out of the folder through a link or "..". Listing them
    // lets a request get past an unknown name and reach the later checks.
    std::vector<shares::CatalogItem> catalog;
    for (const char* path :
         {"Day1/A001.mov", "Day1/take.wav", "Day1/photo.jpg", "Day1/notes.txt", "Day1/still.png",
          "Day1/manual.pdf", "Day1/missing.mov", "Day1/short.mov", "linked/secret.mov",
          "secret-link.mov", "../secret.mov"})
      catalog.push_back(test::catalog_item(path, k_clip.size()));
    put(footage, "library", test::share_announcement("Footage", "D:\\Footage", catalog));
    // Tells Ann's PC that her copy of the share is in here/Footage; the files themselves are
    // written below.
    ann_downloaded(footage, here / "Footage");
    for (const char* path : {"Day1/A001.mov", "Day1/take.wav", "Day1/photo.jpg", "Day1/notes.txt",
                             "Day1/still.png", "Day1/manual.pdf"})
      test::put_file(here / "Footage" / path, k_clip);
    // 14 bytes where the catalog says 15, like a copy that isn't complete.
    test::put_file(here / "Footage/Day1/short.mov", k_clip.substr(1));
    // Files of the catalog's size outside the folder, reached through links inside it.
    test::put_file(here / "elsewhere/secret.mov", std::string(k_clip.size(), 's'));
    fs::create_directory_symlink(here / "elsewhere", here / "Footage/linked");
    fs::create_symlink(here / "elsewhere/secret.mov", here / "Footage/secret-link.mov");
    // This is where "../secret.mov" leads from Footage. It exists and has the announced size, so
    // only the rule on paths can refuse it.
    test::put_file(here / "secret.mov", std::string(k_clip.size(), 's'));
  }
  // An empty doc stands for the Footage share, so a case names a share only when it wants another
  // one.
  test::Answer call(const std::string& command, const std::string& path,
                    const std::string& doc = "") {
    return ann.core.call(command, "{\"workspace\":" + std::to_string(ws.value) +
                                      ",\"doc\":" + json::quote(doc.empty() ? footage : doc) +
                                      ",\"path\":" + json::quote(path) + "}");
  }
  // The file a media URL answer plays.
  std::optional<fs::path> played(const test::Answer& answer) {
    // A refusal plays nothing. For a success the quotes of the JSON string are cut off, then the
    // part of the URL shared by all media URLs, and the registry is asked which file the rest
    // stands for.
    if (!answer.ok) return std::nullopt;
    // The URL for an empty name is just the common beginning, which saves the test from repeating
    // it.
    const std::string prefix = media::media_url("");
    const std::string url = answer.json.substr(1, answer.json.size() - 2);
    if (!url.starts_with(prefix)) return std::nullopt;
    return media::media_path_for(url.substr(prefix.size()));
  }

  test::TempDir here;
  std::string footage;
};

TEST_F(PreviewCommands, ASoundOrVideoCopyGetsOneMediaUrl) {
  for (const char* path : {"Day1/A001.mov", "Day1/take.wav"}) {
    SCOPED_TRACE(path);
    const test::Answer first = call("preview_url", path);
    ASSERT_TRUE(first.ok) << first.json;
    EXPECT_EQ(played(first), here / "Footage" / path);
    EXPECT_EQ(call("preview_url", path).json, first.json);  // the same file, the same URL
  }
}

TEST_F(PreviewCommands, PreviewRefusals) {
  struct Case {
    const char* name;
    std::string path, doc;
    const char* reply;
  };
  // The replies show the order of the checks: the name's kind, then the share, then the catalog,
  // then the copy on disk. So "../secret.mov" is turned away as not in the folder although the
  // catalog was given it, while "linked/secret.mov" gets as far as the disk and counts as not
  // downloaded. Paths must match the catalog exactly, in letter case and separator.
  const Case cases[] = {
      // Decided on the name: a share that isn't there is never looked up.
      {"a picture", "Day1/photo.jpg", "share:1:99", "Only sound and video files have a preview."},
      {"a text file", "Day1/notes.txt", "", "Only sound and video files have a preview."},
      {"no extension", "Day1/A001", "", "Only sound and video files have a preview."},
      {"a share not offered", "Day1/A001.mov", "share:1:99",
       "That folder is no longer shared with you."},
      {"other letter case", "day1/A001.mov", "", "That file is no longer in the folder."},
      {"the other separator", "Day1\\A001.mov", "", "That file is no longer in the folder."},
      {"a leading separator", "/Day1/A001.mov", "", "That file is no longer in the folder."},
      {"out of the folder", "../secret.mov", "", "That file is no longer in the folder."},
      {"not downloaded", "Day1/missing.mov", "", "It is not on this PC yet. Download it first."},
      {"another size", "Day1/short.mov", "", "It is not on this PC yet. Download it first."},
      {"a linked folder on the way", "linked/secret.mov", "",
       "It is not on this PC yet. Download it first."},
      {"a linked file", "secret-link.mov", "", "It is not on this PC yet. Download it first."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const test::Answer answer = call("preview_url", c.path, c.doc);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, json::quote(c.reply));
  }
}

TEST_F(PreviewCommands, OpensATextCopyInTheDesktopsAppForIt) {
  const test::Answer opened = call("open_asset", "Day1/notes.txt");
  ASSERT_TRUE(opened.ok) << opened.json;
  EXPECT_EQ(opened.json, "null");
  // The app runs as a separate process, so the answer can arrive before its record is written.
  ASSERT_TRUE(test::wait_for([&] { return fs::exists(desktop.record()); }));
  EXPECT_EQ(test::read_file(desktop.record()),
            "1\n" + (here / "Footage/Day1/notes.txt").string() + "\n");

  // Removed so that a record found later can only come from a later open.
  fs::remove(desktop.record());
  // A picture passes the rule on kinds, but this desktop has no app for it, so the reply differs
  // from the one for a refused kind.
  EXPECT_EQ(call("open_asset", "Day1/still.png").json,
            json::quote("This PC has no app set for this kind of file. Use Show in File "
                        "Manager instead."));
  EXPECT_FALSE(fs::exists(desktop.record()));
  // A PDF opens in the app set for PDFs, the same stand-in.
  const test::Answer pdf = call("open_asset", "Day1/manual.pdf");
  ASSERT_TRUE(pdf.ok) << pdf.json;
  ASSERT_TRUE(test::wait_for([&] { return fs::exists(desktop.record()); }));
  EXPECT_EQ(test::read_file(desktop.record()),
            "1\n" + (here / "Footage/Day1/manual.pdf").string() + "\n");
}

TEST_F(PreviewCommands, OpenRefusals) {
  const std::string refused =
      "Montaro opens only pictures, video, sound, PDFs and text files, so a shared program can't "
      "start by accident. Use Show in File Manager for this one.";
  // The name ".txt" is refused like README, while "notes.txt" passes: a dot and an ending without
  // a name before it don't count as a text file.
  struct Case {
    std::string path;
    std::string reply;
  };
  // Each asks for a share that isn't there: only a name that passes reaches the service.
  const Case cases[] = {
      {"setup.exe", refused},
      {"script.bat", refused},
      {"notes.docx", refused},
      {"Day1/launcher.desktop", refused},
      {"tools/run.sh", refused},
      {"README", refused},
      {".txt", refused},
      {"notes.txt", "That folder is no longer shared with you."},
      {"subtitles.srt", "That folder is no longer shared with you."},
      {"data.csv", "That folder is no longer shared with you."},
      {"manual.pdf", "That folder is no longer shared with you."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(call("open_asset", c.path, "share:1:99").json, json::quote(c.reply));
  }
  // The kind is allowed and the share exists, so this one is stopped at the copy on disk, by the
  // link on its way.
  EXPECT_EQ(call("open_asset", "linked/secret.mov").json,
            json::quote("It is not on this PC yet. Download it first."));
  // One check for all the calls above: none of them started the desktop's app.
  EXPECT_FALSE(fs::exists(desktop.record()));
}

// The review window plays the clip under review and what was prepared for it, nothing else.
TEST_F(PreviewCommands, ReviewMediaUrlsAreForTheClipAndItsCacheOnly) {
  const fs::path clip = here / "Footage/Day1/A001.mov";
  // Below the data folder's review cache, where the command accepts files whether or not a review
  // has begun.
  const fs::path prepared = ann.core.t.state->data_folder() / "review/clip/track2.wav";
  test::put_file(prepared, k_clip);
  // This command takes a full path on this PC instead of a share and a path in it, so call() can't
  // build its arguments.
  const auto media_url = [&](const fs::path& file) {
    return ann.core.call("review_media_url", "{\"file\":" + json::quote(file.string()) + "}");
  };
  const std::string refused = json::quote("That file isn't part of this review.");
  EXPECT_EQ(media_url(clip).json, refused) << "no clip is under review yet";
  EXPECT_EQ(media_url(clip).code, "");
  EXPECT_EQ(played(media_url(prepared)), prepared);

  review::ReviewSession session;
  session.name = "A001.mov";
  session.file = clip.string();
  session.path = "Day1/A001.mov";
  // From here the session's file is the clip under review, and the path refused above is accepted.
  review::begin_review(*ann.core.t.state, session);
  EXPECT_EQ(played(media_url(clip)), clip);
  // A downloaded copy right beside the clip stays refused: beginning a review opens up one file,
  // not its folder.
  EXPECT_EQ(media_url(here / "Footage/Day1/take.wav").json, refused);
  EXPECT_EQ(media_url(here / "secret.mov").json, refused);
}

}  // namespace
}  // namespace montaro::commands
