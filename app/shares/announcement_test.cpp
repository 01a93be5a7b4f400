/*
 * Pins down how share announcements are read from JSON and written back to it. Some tests feed
 * texts to the parser and compare the resulting struct or the error with its position; others
 * write a struct, compare the exact text and read it back. Together they separate two kinds of bad
 * input: a wrong type or a missing member fails the whole read, while a catalog item of the right
 * shape with a bad path or hash is just left out. The last test covers the strict text to integer
 * parser.
 */
#include "app/shares/announcement.hpp"

#include <gtest/gtest.h>

namespace montaro::shares {
namespace {

const std::string k_b3(64, 'a');
const std::string k_sha(64, 'f');

// Splices its arguments in unescaped, so a path must already be valid inside a JSON string. The
// rest argument has to be empty or start with a comma, because it lands straight after the closing
// quote of the BLAKE3 value. The size is fixed at 3.
std::string item(const std::string& path, const std::string& blake3 = k_b3,
                 const std::string& rest = R"(,"modified_ms":5,"sha256":")" + k_sha + "\"") {
  return R"({"path":")" + path + R"(","size":3,"blake3":")" + blake3 + "\"" + rest + "}";
}

TEST(Announcement, OnlyTheFourRequiredMembersGiveTheDefaults) {
  auto read = parse_share_announcement(
      R"( {"folder_name":"Shoot","files":2,"bytes":30,"ticket":"blobx"} )");
  ASSERT_TRUE(read) << read.error().full_text();
  ShareAnnouncement expected;
  expected.folder_name = "Shoot";
  expected.files = 2;
  expected.bytes = 30;
  expected.ticket = "blobx";
  EXPECT_EQ(*read, expected);
}

TEST(Announcement, ReadingRules) {
  // Leaves out the files member, so each case that uses it adds its own and decides what is wrong
  // with it.
  const std::string head = R"("folder_name":"F","bytes":1,"ticket":"t")";
  struct Case {
    std::string text;
    std::string error;  // empty: reads
  };
  // Errors are matched as substrings, so a case can name just the part that matters. The two long
  // numbers sit on either side of the u64 limit: 18446744073709551615 is the largest value and
  // reads, one more fails. Unknown members are skipped, nested ones too.
  for (const Case& c : std::initializer_list<Case>{
           {R"({"folder_name":"F","files":1,"bytes":1})", "missing field `ticket`"},
           {"{" + head + R"(,"files":1,"files":2})", "duplicate field `files`"},
           {"{" + head + R"(,"files":"1"})", "invalid type: string \"1\", expected u64"},
           {"{" + head + R"(,"files":-1})", "invalid value: integer `-1`, expected u64"},
           {"{" + head + R"(,"files":1.5})", "invalid type: floating point `1.5`, expected u64"},
           {"{" + head + R"(,"files":1e2})", "invalid type: floating point"},
           {"{" + head + R"(,"files":18446744073709551615})", ""},
           {"{" + head + R"(,"files":18446744073709551616})", "u64"},
           {"{" + head + R"(,"files":1,"project":null})", ""},
           {"{" + head + R"(,"files":1,"folder_path":null})", "invalid type: null, expected a string"},
           {"{" + head + R"(,"files":1,"pending":null})", "invalid type: null"},
           {"{" + head + R"(,"files":1,"x":[1,{"y":2}],"z":{"a":[]}})", ""},
           {"{" + head + R"(,"files":1} {})", "trailing characters"},
           {R"(["F",1,1,"t"])", "invalid type: sequence, expected struct ShareAnnouncement"},
           {"{" + head + R"(,"files":1,"catalog":{}})", "invalid type: map, expected a sequence"},
           {"{" + head + R"(,"files":1,"catalog":[{"path":"a","size":1}]})", "missing field `blake3`"},
       }) {
    auto read = parse_share_announcement(c.text);
    if (c.error.empty()) {
      EXPECT_TRUE(read) << c.text << ": " << read.error().full_text();
    } else {
      // Asserts rather than expects, since error() is read right after and there is none when the
      // read succeeded.
      ASSERT_FALSE(read) << c.text;
      EXPECT_NE(read.error().full_text().find(c.error), std::string::npos)
          << c.text << ": " << read.error().full_text();
      EXPECT_NE(read.error().full_text().find(" at line 1 column "), std::string::npos)
          << read.error().full_text();
    }
  }
  // A null project reads as none, unlike folder_path and pending, for which the cases above expect
  // null to be an error.
  auto project = parse_share_announcement("{" + head + R"(,"files":1,"project":null})");
  EXPECT_EQ(project->project, std::nullopt);
}

TEST(Announcement, CatalogItemsThatFailTheCheckAreDropped) {
  struct Case {
    std::string item;
    bool kept;
  };
  // Hashes need 64 hex digits: upper case passes, 63 digits or a "g" do not. An empty or absent
  // sha256 is accepted, one of 32 digits is not. Paths must be relative, without a drive, a climb
  // through ".." or an empty component.
  for (const Case& c : std::initializer_list<Case>{
           {item("Day 1/clip.mov"), true},
           {item("a.mov", std::string(64, 'A')), true},
           {item("a.mov", k_b3, R"(,"sha256":"")"), true},
           {item("a.mov", k_b3, ""), true},
           {item("a.mov", std::string(63, 'a')), false},
           {item("a.mov", std::string(63, 'a') + "g"), false},
           {item("a.mov", k_b3, R"(,"sha256":")" + std::string(32, 'a') + "\""), false},
           {item("/etc/passwd"), false},
           {item("../up.mov"), false},
           {item("a/../../up.mov"), false},
           {item("C:/x.mov"), false},
           {item("a//b.mov"), false},
           {item(""), false},
       }) {
    // The good first item shows that a bad one goes alone: the read still succeeds and one item is
    // left instead of two.
    auto read = parse_share_announcement(
        R"({"folder_name":"F","files":9,"bytes":9,"ticket":"t","catalog":[)" + item("first.mov") +
        "," + c.item + "]}");
    ASSERT_TRUE(read) << c.item << ": " << read.error().full_text();
    EXPECT_EQ(read->catalog.size(), c.kept ? 2u : 1u) << c.item;
    EXPECT_EQ(read->files, 9u);  // as written, never recounted
  }
  auto defaults = parse_share_announcement(
      R"({"folder_name":"F","files":1,"bytes":3,"ticket":"t","catalog":[)" + item("a", k_b3, "") +
      "]}");
  ASSERT_TRUE(defaults);
  // With neither modified_ms nor sha256 in the text, the item gets 0 and an empty string.
  EXPECT_EQ(defaults->catalog[0], (CatalogItem{"a", 3, k_b3, 0, ""}));
}

TEST(Announcement, WrittenFormAndRoundTrip) {
  ShareAnnouncement a;
  a.folder_name = "D:\\";
  a.files = 1;
  a.bytes = 3;
  a.ticket = "blobt";
  a.root = "r";
  a.catalog = {{"Day 1/ä.mov", 3, k_b3, 7, ""}};
  a.folder_path = "D:\\";
  a.thumbs_ticket = "";
  const std::string plain = write_share_announcement(a);
  // Fixes the member order and which defaults are written: pending as 0 and project as null, while
  // former_paths and project_folder don't appear until they are set. The single backslash of the
  // folder name is doubled by JSON escaping, and the "ä" goes out unescaped.
  EXPECT_EQ(plain, R"({"folder_name":"D:\\","files":1,"bytes":3,"ticket":"blobt","root":"r",)"
                   R"("pending":0,"catalog":[{"path":"Day 1/ä.mov","size":3,"blake3":")" +
                       k_b3 +
                       R"(","modified_ms":7,"sha256":""}],"folder_path":"D:\\","project":null,)"
                       R"("thumbs_ticket":""})");
  EXPECT_EQ(*parse_share_announcement(plain), a);

  a.project = "p1";
  a.former_paths = {"E:\\Old"};
  a.project_folder = true;
  const std::string full = write_share_announcement(a);
  // The searched text runs to the closing brace, so it also proves that former_paths and
  // project_folder come last, in this order.
  EXPECT_NE(full.find(R"("project":"p1","thumbs_ticket":"","former_paths":["E:\\Old"],"project_folder":true})"),
            std::string::npos)
      << full;
  EXPECT_EQ(*parse_share_announcement(full), a);
}

TEST(Announcement, CatalogOfASnapshotAndItsWriter) {
  // FileEntry has the time before the hashes, CatalogItem has it between them, so the 9 changes
  // place. The second entry's hash "x" would fail the reading check, yet catalog_of still lists
  // it.
  std::vector<engine::blobs::FileEntry> files{{"a.mov", 3, 9, k_b3, k_sha}, {"b", 0, 0, "x", ""}};
  auto items = catalog_of(files);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0], (CatalogItem{"a.mov", 3, k_b3, 9, k_sha}));
  json::Writer out;
  out.begin_object();
  // write_catalog writes the key as well as the array, so it needs an object already open around
  // it.
  write_catalog(out, {items[0]});
  out.end_object();
  EXPECT_EQ(out.take(), R"({"catalog":[{"path":"a.mov","size":3,"blake3":")" + k_b3 +
                            R"(","modified_ms":9,"sha256":")" + k_sha + R"("}]})");
  auto value = json::parse("[" + item("ok") + "," + item("../no") + "]");
  ASSERT_TRUE(value);
  // The bare array goes through the same check as a whole announcement: the item that climbs out
  // is dropped without an error.
  auto parsed = parse_catalog(*value);
  ASSERT_TRUE(parsed);
  ASSERT_EQ(parsed->size(), 1u);
  EXPECT_EQ((*parsed)[0].path, "ok");
}

TEST(Announcement, ParseI64) {
  struct Case {
    std::optional<std::string_view> text;
    std::optional<std::int64_t> value;
  };
  // One leading sign is allowed and digits must fill the rest. 9223372036854775807 is the largest
  // value; one more gives none instead of wrapping round.
  for (const Case& c : {Case{"42", 42}, Case{"+42", 42}, Case{"-7", -7}, Case{"", std::nullopt},
                        Case{"-", std::nullopt}, Case{"+", std::nullopt},
                        Case{"4 2", std::nullopt}, Case{"9223372036854775808", std::nullopt},
                        Case{"9223372036854775807", INT64_MAX}, Case{"+-1", std::nullopt},
                        Case{std::nullopt, std::nullopt}}) {
    EXPECT_EQ(parse_i64(c.text), c.value) << c.text.value_or("(none)");
  }
}

}  // namespace
}  // namespace montaro::shares
