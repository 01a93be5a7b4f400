// The small rules of shares: paths inside folders, texts, the folder-match reply and the
// selections over documents and request logs.

#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "app/places/path_match.hpp"
#include "app/shares/folder_match.hpp"
#include "app/shares/share_doc_rules.hpp"
#include "app/shares/share_texts.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::shares {
namespace {

// The cases live in a table the page's path helper is checked against too.
TEST(SamePath, InsideOrTheFolderItselfInEitherFormAndWhatLiesBelow) {
  // Found through the source folder's macro, so the test doesn't depend on the directory it is run
  // from.
  const auto table = nlohmann::json::parse(
      test::read_file(std::filesystem::path(MONTARO_SOURCE_DIR) / "app/shares/testdata/path_inside.json"));
  // Without this, an empty table would let the loop pass with nothing checked.
  ASSERT_GT(table.size(), 10u);
  for (const auto& c : table) {
    const std::string path = c.at("path");
    const std::string folder = c.at("folder");
    // A null `rest` stands for a path outside the folder; both functions must agree on that,
    // `same_path` with false and `rest_below` with no value.
    const std::optional<std::string> rest =
        c.at("rest").is_null() ? std::nullopt : std::optional<std::string>(c.at("rest").get<std::string>());
    EXPECT_EQ(places::same_path(path, folder), rest.has_value()) << path << " in " << folder;
    EXPECT_EQ(places::rest_below(path, folder), rest) << path << " in " << folder;
  }
}

TEST(ChosenFolder, AnAbsoluteFolderOfThisPcTrimmedAndNormalised) {
  const std::filesystem::path here = places::normal_path(std::filesystem::temp_directory_path());
  // The no-break space isn't ASCII, so trimming has to know more than the ASCII blanks; the "/./"
  // must be folded away as well.
  EXPECT_EQ(places::chosen_folder("\u00a0 " + here.string() + "/./\n"), here);
  // "C:\Footage" has no root on a POSIX system and is refused as a relative path, like "tmp".
  for (const std::string& refused :
       {std::string(), std::string(" \t"), std::string("tmp"), here.string() + "/no such folder",
        std::string("C:\\Footage")}) {
    EXPECT_EQ(places::chosen_folder(refused), std::nullopt) << refused;
  }
}

TEST(ShareTexts, CaseAndSizes) {
  // The first letter lies outside ASCII, so folding only A to Z would fail here.
  EXPECT_TRUE(places::eq_ignore_case("ÄBC", "äbc"));
  EXPECT_FALSE(places::eq_ignore_case("abc", "abc "));
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  // The same figures as the page's size helper gives (ui/src/lib/format.test.ts).
  for (const Case& c : {Case{0, "0 B"}, Case{999, "999 B"}, Case{1'000, "1.00 KB"}, Case{1'500, "1.50 KB"},
                        Case{15'000, "15.0 KB"}, Case{999'949, "999.9 KB"}, Case{999'999, "1.00 MB"}, Case{9'999'999, "10.0 MB"}, Case{8'390'000, "8.39 MB"}, Case{12'345'678, "12.3 MB"},
                        Case{1'500'000'000, "1.50 GB"}, Case{2'000'000'000'000, "2.00 TB"},
                        Case{3'000'000'000'000'000, "3000.0 TB"}}) {
    // The unit is chosen after rounding: 999,949 stays "999.9 KB", while 999,999 would round to
    // 1000.0 KB and becomes "1.00 MB". Likewise 9,999,999 rounds up to ten and loses a decimal,
    // "10.0 MB". TB is the largest unit, so 3000.0 TB goes no higher.
    EXPECT_EQ(size_text(c.bytes), c.text) << c.bytes;
  }
}

// Both kinds of slash separate names and trailing ones are dropped, but "/" alone stays as it is.
// The byte 0xff isn't valid UTF-8 and is replaced by U+FFFD, the three bytes EF BF BD.
TEST(ShareTexts, AFolderGoesByItsOwnNameNotItsPlaceOnThisPc) {
  struct Case {
    std::string_view folder;
    std::string label;
  } cases[] = {
      {"/home/ann/Day 1 footage", "Day 1 footage"},
      {"/home/ann/Day 1 footage//", "Day 1 footage"},
      {"D:\\Shoots\\Day 2\\", "Day 2"},
      {"Shoot", "Shoot"},
      {"/", "/"},
      {"/media/bad\xff name", "bad\xef\xbf\xbd name"},
  };
  for (const Case& c : cases) EXPECT_EQ(folder_label(c.folder), c.label) << c.folder;
}

// The texts are compared rather than parsed JSON, because parsing would hide a change in the order
// of keys.
TEST(FolderMatch, KeysInOrderEvenWhenNothingWasFound) {
  EXPECT_EQ(write_folder_match({0, 3, 0, 0, {}}),
            R"({"matched":0,"total":3,"differ":0,"links":0,"resolve":{"projects":0,"stuck":[]}})");
  // The raw string needs a delimiter of its own, as the text contains a closing bracket followed
  // by a quote, which would end a plain one.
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
  // A document counts when its id is a share's, its device is another one and its scope is in the
  // list. The unreadable body falls back to the document's id, and Shoot appears twice because
  // equal names are kept.
  EXPECT_EQ(foreign_share_folders(docs, {"project:p1", "project:p3"}, server::DeviceId(1)),
            (std::vector<std::string>{"Shoot", "share:2:2", "Shoot"}));
  // No scopes select nothing, not even the document that has no scope.
  EXPECT_TRUE(foreign_share_folders(docs, {}, server::DeviceId(1)).empty());
}

// Both node and hash must fit: the second request comes from another node, the third asks for a
// hash outside the share. The rest keep the log's order.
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
  // Node ids are compared exactly, including case.
  EXPECT_TRUE(requests_for_share(log, "N1", files).empty());
}

}  // namespace
}  // namespace montaro::shares
