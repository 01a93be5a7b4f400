/*
 * Pins down the holdings document's format from both sides: the exact text written, the variants a
 * reader accepts, the bodies it refuses and with which error code. Expected bodies are spelled out
 * as literals, so a change in key order or spacing shows as a failure. The remaining tests cover
 * the path filter, the size limits at and one past each bound, and the comparison that decides
 * whether content changed.
 */
#include "app/storage/holdings_doc.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/storage/doc_bounds.hpp"
#include "app/storage/storage_doc_error.hpp"

namespace montaro::storage {
namespace {

// A sample with one complete and one partial folder. The map literal names share:9:2 first on
// purpose of nothing but the input: in byte order '1' sorts before '9', so share:12:1 is written
// first. Its byte count is 2 to the 40th, which needs more than 32 bits.
Holdings partly_held() {
  return Holdings{"Ann's PC",
                  1'800'000'000,
                  {{"share:9:2", {3, 3000}}, {"share:12:1", {40, 1'099'511'627'776}}},
                  HeldPaths{{"share:9:2", {"Footage/A001.mov", "Footage/A002.mov", "notes.txt"}}}};
}

TEST(HoldingsDoc, WrittenCompactWithItsKeysAndMapsInOrder) {
  EXPECT_EQ(write_holdings(partly_held()),
            R"({"device_name":"Ann's PC","at":1800000000,)"
            R"("folders":{"share:12:1":[40,1099511627776],"share:9:2":[3,3000]},)"
            R"("partial":{"share:9:2":["Footage/A001.mov","Footage/A002.mov","notes.txt"]}})");
}

TEST(HoldingsDoc, LeavesPartialOutWhenNoCopyIsIncomplete) {
  // The quotes in the name check escaping as well.
  Holdings whole{"Bo \"Studio\" PC", 0, {{"share:9:2", {1, 5}}}, std::nullopt};
  const std::string expected =
      R"({"device_name":"Bo \"Studio\" PC","at":0,"folders":{"share:9:2":[1,5]}})";
  EXPECT_EQ(write_holdings(whole), expected);
  // Going from none to an empty map must not change a single byte of the output.
  whole.partial = HeldPaths{};
  EXPECT_EQ(write_holdings(whole), expected);
  // Device name, time and folders are required by the reader, so they are written even when empty
  // or zero.
  EXPECT_EQ(write_holdings(Holdings{}), R"({"device_name":"","at":0,"folders":{}})");
}

TEST(HoldingsDoc, ReadsWhatItWrites) {
  // The second sample has a time before 1970 and a file of no bytes, both of which must survive
  // the round trip. Its last `{}` is a partial of none.
  for (const Holdings& h : {partly_held(), Holdings{"PC", -1, {{"share:1:1", {1, 0}}}, {}}}) {
    auto read = holdings_from_json(write_holdings(h));
    ASSERT_TRUE(read) << read.error().full_text();
    // Full equality is used here, so unlike with same_holdings the time has to match too.
    EXPECT_EQ(*read, h);
  }
}

// Each body must read to the same record as the plain form. An unknown key may even appear twice,
// while a repeated known key is refused in the next test. An empty or null partial reads as none.
TEST(HoldingsDoc, ReadsTheOtherFormsOfTheSameContent) {
  const Holdings whole{"PC", 7, {{"share:1:2", {2, 10}}}, std::nullopt};
  const Holdings part{"PC", 7, {{"share:1:2", {1, 4}}}, HeldPaths{{"share:1:2", {"a/b.mov"}}}};
  struct Case {
    const char* what;
    const char* body;
    Holdings read;
  } cases[] = {
      {"keys in another order, white space around",
       " {\"folders\":{\"share:1:2\":[2,10]},\"at\":7,\"device_name\":\"PC\"}\n\t", whole},
      {"unknown keys, one of them twice",
       R"({"device_name":"PC","v":2,"at":7,"v":3,"folders":{"share:1:2":[2,10]}})", whole},
      {"an empty partial map",
       R"({"device_name":"PC","at":7,"folders":{"share:1:2":[2,10]},)"
       R"("partial":{}})",
       whole},
      {"a null partial map",
       R"({"device_name":"PC","at":7,"folders":{"share:1:2":[2,10]},)"
       R"("partial":null})",
       whole},
      {"the short array form", R"(["PC",7,{"share:1:2":[2,10]}])", whole},
      {"the long array form", R"(["PC",7,{"share:1:2":[1,4]},{"share:1:2":["a/b.mov"]}])", part},
  };
  // The trace names the case in a failure message. A failed ASSERT leaves the whole test, so later
  // cases are then not run.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto read = holdings_from_json(c.body);
    ASSERT_TRUE(read) << read.error().full_text();
    EXPECT_EQ(*read, c.read);
  }
}

TEST(HoldingsDoc, RefusesBodiesThatAreNotHoldings) {
  // The cases fail at different stages: some do not parse, some repeat a share id, others have a
  // wrong type or number of values. The number limits are tried one past the end:
  // 9223372036854775808 is the largest signed 64-bit value plus one, 18446744073709551616 the
  // largest unsigned one plus one.
  struct Case {
    const char* what;
    std::string body;
  } cases[] = {
      {"empty, as a sealed body that didn't open", ""},
      {"not JSON", "e1:3:c2VhbGVk"},
      {"cut short", R"({"device_name":"PC","at":7,"folders":{"share:1:2":[2,)"},
      {"something after the value", R"({"device_name":"PC","at":7,"folders":{}} {})"},
      {"a list", "[]"},
      {"a text", R"("holdings")"},
      {"without folders", R"({"device_name":"PC","at":7})"},
      {"without a name", R"({"at":7,"folders":{}})"},
      {"without a time", R"({"device_name":"PC","folders":{}})"},
      {"the name twice", R"({"device_name":"PC","device_name":"X","at":7,"folders":{}})"},
      {"folders twice", R"({"device_name":"PC","at":7,"folders":{},"folders":{}})"},
      {"partial twice", R"({"device_name":"PC","at":7,"folders":{},"partial":{},"partial":{}})"},
      {"a folder listed twice",
       R"({"device_name":"PC","at":7,"folders":{"share:1:2":[2,10],"share:1:2":[1,1]}})"},
      {"a partial folder listed twice",
       R"({"device_name":"PC","at":7,"folders":{"share:1:2":[1,1]},)"
       R"("partial":{"share:1:2":["a"],"share:1:2":["b"]}})"},
      {"a folder listed twice in the array form",
       R"(["PC",7,{"share:1:2":[1,1]},{"share:1:2":["a"],"share:1:2":["b"]}])"},
      {"the time as text", R"({"device_name":"PC","at":"7","folders":{}})"},
      {"the time as a fraction", R"({"device_name":"PC","at":7.5,"folders":{}})"},
      {"the time past 64 bits", R"({"device_name":"PC","at":9223372036854775808,"folders":{}})"},
      {"a name that is a number", R"({"device_name":5,"at":7,"folders":{}})"},
      {"folders as a list", R"({"device_name":"PC","at":7,"folders":[["share:1:2",[1,1]]]})"},
      {"a count that is negative", R"({"device_name":"PC","at":7,"folders":{"s":[-1,1]}})"},
      {"bytes past 64 bits",
       R"({"device_name":"PC","at":7,"folders":{"s":[1,18446744073709551616]}})"},
      {"a count as a fraction", R"({"device_name":"PC","at":7,"folders":{"s":[1.0,1]}})"},
      {"one count only", R"({"device_name":"PC","at":7,"folders":{"s":[1]}})"},
      {"three counts", R"({"device_name":"PC","at":7,"folders":{"s":[1,2,3]}})"},
      {"counts as an object",
       R"({"device_name":"PC","at":7,"folders":{"s":{"files":1,"bytes":2}}})"},
      {"a held path that is a number",
       R"({"device_name":"PC","at":7,"folders":{"s":[1,1]},"partial":{"s":[7]}})"},
      {"held paths as one text",
       R"({"device_name":"PC","at":7,"folders":{"s":[1,1]},"partial":{"s":"a.mov"}})"},
      {"the array form with a number for the name", R"([5,7,{}])"},
      {"the array form one value short", R"(["PC",7])"},
      {"the array form one value long", R"(["PC",7,{},{},{}])"},
      {"nested past the reader's depth",
       std::string(R"({"device_name":"PC","at":7,"folders":{},"x":)") + std::string(200, '[') +
           std::string(200, ']') + "}"},
      {"ill-formed UTF-8 in a name", "{\"device_name\":\"\xff\",\"at\":7,\"folders\":{}}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto read = holdings_from_json(c.body);
    ASSERT_FALSE(read);
    // The code matters as well as the refusal, since a body past the limits carries too_large
    // instead.
    EXPECT_EQ(read.error().code(), StorageDocError::unreadable);
  }
}

TEST(HoldingsDoc, LeavesOutHeldPathsThatAreNotSafeRelativePaths) {
  // In the raw string a doubled backslash is a JSON escape for one, so the reader sees C:\x and a
  // path that begins with two backslashes. Of the twelve paths under "s", two are kept, in their
  // old order.
  const auto read = holdings_from_json(
      R"({"device_name":"PC","at":7,"folders":{"s":[2,2],"t":[1,1]},"partial":{)"
      R"("s":["a/../../b","ok/one.mov","/etc/passwd","C:/x","C:\\x","a//b","","..","a/./b",)"
      R"("\\\\server\\share\\x","ok/two.mov","a/"],"t":["../t"]}})");
  ASSERT_TRUE(read) << read.error().full_text();
  ASSERT_TRUE(read->partial);
  // The one path of "t" is dropped but its key stays with an empty list. Unsafe paths shorten a
  // list and do not refuse the body.
  EXPECT_EQ(*read->partial, (HeldPaths{{"s", {"ok/one.mov", "ok/two.mov"}}, {"t", {}}}));
}

// A body at each bound reads; one entry more is refused before anything else is looked at.
TEST(HoldingsDoc, BoundsTheFoldersAndPathsItReads) {
  // For n = 2 this gives share:1:0 and share:1:1, with a comma before each entry but the first.
  // The ids must differ, or the body would be refused for a repeated folder before its size is
  // counted.
  const auto with_folders = [](std::size_t n) {
    std::string body = R"({"device_name":"PC","at":7,"folders":{)";
    for (std::size_t i = 0; i < n; ++i) {
      body += (i ? ",\"share:1:" : "\"share:1:") + std::to_string(i) + "\":[1,1]";
    }
    return body + "}}";
  };
  // The lists are empty so that the path total stays 0 and the folder limit alone is tested. These
  // ids are not in `folders`, which the reader accepts.
  const auto with_partial_folders = [](std::size_t n) {
    std::string body = R"({"device_name":"PC","at":7,"folders":{},"partial":{)";
    for (std::size_t i = 0; i < n; ++i) {
      body += (i ? ",\"share:1:" : "\"share:1:") + std::to_string(i) + "\":[]";
    }
    return body + "}}";
  };
  // The same safe path is repeated: repeats within a list are counted and kept, and none is
  // filtered out, so the size read back equals n.
  const auto with_paths = [](std::size_t n) {
    std::string body = R"({"device_name":"PC","at":7,"folders":{"s":[1,1]},"partial":{"s":[)";
    for (std::size_t i = 0; i < n; ++i) body += i ? ",\"a\"" : "\"a\"";
    return body + "]}}";
  };
  // The bounds are used by name, so the test follows them when they change.
  auto at_bound = holdings_from_json(with_folders(k_max_holdings_folders));
  ASSERT_TRUE(at_bound) << at_bound.error().full_text();
  EXPECT_EQ(at_bound->folders.size(), k_max_holdings_folders);
  EXPECT_EQ(holdings_from_json(with_folders(k_max_holdings_folders + 1)).error().code(),
            StorageDocError::too_large);

  EXPECT_TRUE(holdings_from_json(with_partial_folders(k_max_holdings_folders)));
  EXPECT_EQ(holdings_from_json(with_partial_folders(k_max_holdings_folders + 1)).error().code(),
            StorageDocError::too_large);

  auto paths_at_bound = holdings_from_json(with_paths(k_max_holdings_paths));
  ASSERT_TRUE(paths_at_bound) << paths_at_bound.error().full_text();
  EXPECT_EQ(paths_at_bound->partial->at("s").size(), k_max_holdings_paths);
  EXPECT_EQ(holdings_from_json(with_paths(k_max_holdings_paths + 1)).error().code(),
            StorageDocError::too_large);
}

TEST(HoldingsDoc, SameContentIgnoresTheTimeOnly) {
  const Holdings base = partly_held();
  // Moving the time by ten minutes must not count as a change.
  Holdings later = base;
  later.at += 600;
  EXPECT_TRUE(same_holdings(base, later));

  // Each copy below differs from the base in one respect, so a field missing from the comparison
  // makes one of them fail.
  Holdings renamed = base;
  renamed.device_name = "Ann's laptop";
  Holdings more = base;
  more.folders["share:9:2"].bytes += 1;
  Holdings reordered = base;
  // Same paths in another order: the lists are vectors and compare by position, so this counts as
  // different content.
  reordered.partial->at("share:9:2") = {"notes.txt", "Footage/A001.mov", "Footage/A002.mov"};
  // The counts are unchanged here; losing the path list alone makes a difference.
  Holdings whole = base;
  whole.partial.reset();
  for (const Holdings* other : {&renamed, &more, &reordered, &whole}) {
    EXPECT_FALSE(same_holdings(base, *other));
  }

  // Plain equality would tell these two apart, both by the time and by none against an empty map.
  Holdings none{"PC", 1, {}, std::nullopt};
  Holdings empty{"PC", 2, {}, HeldPaths{}};
  EXPECT_TRUE(same_holdings(none, empty));
}

}  // namespace
}  // namespace montaro::storage
