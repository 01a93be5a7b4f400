// The small rules of shares: paths inside folders, texts, the folder-match reply and the
// selections over documents and request logs.

#include <gtest/gtest.h>

#include <map>

#include "app/shares/folder_match.hpp"
#include "app/shares/path_match.hpp"
#include "app/shares/share_doc_rules.hpp"
#include "app/shares/share_texts.hpp"

namespace montaro::shares {
namespace {

TEST(SamePath, InsideOrTheFolderItselfInEitherFormAndWhatLiesBelow) {
  struct Case {
    const char* path;
    const char* folder;
    const char* rest;  // null: elsewhere
  };
  for (const Case& c : {
           Case{"C:\\Footage\\", "c:\\footage", ""},
           Case{"C:\\Footage\\Day 1\\clip.mov", "C:\\Footage", "Day 1\\clip.mov"},
           Case{"C:\\Footage", "C:\\", "Footage"},
           Case{"C:\\Footage 2", "C:\\Footage", nullptr},
           Case{"C:\\Footage/Day 1", "C:\\Footage", nullptr},
           Case{"C:\\FOOTAGE\\É", "c:\\footage\\é", ""},
           // The rest keeps the case it was written in.
           Case{"D:\\OLD\\Show\\Day 1\\", "d:\\old", "Show\\Day 1"},
           Case{"D:\\ÉTÉ\\Show", "d:\\été\\", "Show"},
           Case{"\\\\nas\\share\\a", "\\\\NAS\\share", "a"},
           // This PC's paths: "/" separates and case counts.
           Case{"/media/footage/day 1/clip.mov", "/media/footage", "day 1/clip.mov"},
           Case{"/media/footage/", "/media/footage", ""},
           Case{"/media/footage", "/media/footage//", ""},
           Case{"/media/Footage/a", "/media/footage", nullptr},
           Case{"/media/footage 2", "/media/footage", nullptr},
           Case{"/media/x/../footage//a/./b/", "/media/footage", "a/b"},
           Case{"/anything/else", "/", "anything/else"},
           Case{"/", "/", ""},
           Case{"C:\\media\\footage", "/media/footage", nullptr},
       }) {
    EXPECT_EQ(same_path(c.path, c.folder), c.rest != nullptr) << c.path << " in " << c.folder;
    EXPECT_EQ(rest_below(c.path, c.folder),
              c.rest ? std::optional<std::string>(c.rest) : std::nullopt)
        << c.path << " in " << c.folder;
  }
}

TEST(ChosenFolder, AnAbsoluteFolderOfThisPcTrimmedAndNormalised) {
  const std::filesystem::path here = normal_path(std::filesystem::temp_directory_path());
  EXPECT_EQ(chosen_folder("\u00a0 " + here.string() + "/./\n"), here);
  for (const std::string& refused :
       {std::string(), std::string(" \t"), std::string("tmp"), here.string() + "/no such folder",
        std::string("C:\\Footage")}) {
    EXPECT_EQ(chosen_folder(refused), std::nullopt) << refused;
  }
}

TEST(ShareTexts, CaseAndSizes) {
  EXPECT_TRUE(eq_ignore_case("ÄBC", "äbc"));
  EXPECT_FALSE(eq_ignore_case("abc", "abc "));
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  for (const Case& c : {Case{0, "0 KB"}, Case{999'999, "1000 KB"}, Case{1'000'000, "1.0 MB"},
                        Case{999'999'999, "1000.0 MB"}, Case{1'500'000'000, "1.50 GB"},
                        Case{1'000'000'000, "1.00 GB"}, Case{499, "0 KB"}, Case{1'500, "2 KB"}}) {
    EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes;
  }
}

TEST(FolderMatch, KeysInOrderEvenWhenNothingWasFound) {
  EXPECT_EQ(write_folder_match({0, 3, 0, 0, {}}),
            R"({"matched":0,"total":3,"differ":0,"links":0,"resolve":{"projects":0,"stuck":[]}})");
  EXPECT_EQ(write_folder_match({2, 3, 1, 4, {1, {"Edit (open in Resolve)"}}}),
            R"({"matched":2,"total":3,"differ":1,"links":4,)"
            R"x("resolve":{"projects":1,"stuck":["Edit (open in Resolve)"]}})x");
}

TEST(ShareDocRules, ForeignShareFoldersOfTheMovedScopes) {
  auto doc = [](std::string id, std::int64_t device, std::optional<std::string> scope,
                std::string body) {
    server::Doc d;
    d.id = std::move(id);
    d.device_id = server::DeviceId(device);
    d.scope = std::move(scope);
    d.body = std::move(body);
    return d;
  };
  const std::string named = R"({"folder_name":"Shoot","files":1,"bytes":2,"ticket":"t"})";
  const std::vector<server::Doc> docs{
      doc("share:2:1", 2, "project:p1", named),
      doc("share:2:2", 2, "project:p1", "not json"),
      doc("share:1:3", 1, "project:p1", named),  // this PC's own
      doc("share:2:4", 2, "project:p2", named),
      doc("share:2:5", 2, std::nullopt, named),
      doc("note:2:6", 2, "project:p1", named),
      doc("share:3:7", 3, "project:p3", named),
  };
  EXPECT_EQ(foreign_share_folders(docs, {"project:p1", "project:p3"}, server::DeviceId(1)),
            (std::vector<std::string>{"Shoot", "share:2:2", "Shoot"}));
  EXPECT_TRUE(foreign_share_folders(docs, {}, server::DeviceId(1)).empty());
}

TEST(ShareDocRules, RequestsOfOneSendAreThePeersOnTheShareFiles) {
  std::vector<engine::RequestRecord> log(4);
  log[0].node = "n1", log[0].hash = "h1";
  log[1].node = "n2", log[1].hash = "h1";
  log[2].node = "n1", log[2].hash = "h9";
  log[3].node = "n1", log[3].hash = "h2";
  const std::map<std::string, std::string> files{{"h1", "a.mov"}, {"h2", "b.mov"}};
  auto picked = requests_for_share(log, "n1", files);
  ASSERT_EQ(picked.size(), 2u);
  EXPECT_EQ(picked[0].hash, "h1");
  EXPECT_EQ(picked[1].hash, "h2");
  EXPECT_TRUE(requests_for_share(log, "N1", files).empty());
}

}  // namespace
}  // namespace montaro::shares
