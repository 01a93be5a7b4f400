/*
 * Checks how a project's local record is written as JSON text, stored in the settings table and
 * read back, and how a newer folder version is picked. Most tests put raw text or whole records
 * into the fixture's state, then compare what the single read and the listing give. The two differ
 * on a broken row: the single read falls back to a default record, while the listing leaves the
 * row out. The last test needs no state and works on plain rows.
 */
#include "app/checkout/local_state.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <thread>

#include "app/core/settings.hpp"
#include "tests/support/test_state.hpp"

namespace montaro::checkout {
namespace {

const std::string k_sha_a(64, 'a');

// Fills both optional texts but leaves folder_number alone, so the expected text further down has
// no folderNumber key.
Local sample() {
  Local local;
  local.ws_name = "Film";
  local.name = "Edit";
  local.base = std::string(64, 'b');
  local.db_sha = k_sha_a;
  local.checked_out = true;
  local.error = "it failed";
  return local;
}

class LocalState : public ::testing::Test {
 protected:
  // Stores raw text without going through write_local_state, so a test can plant rows that don't
  // parse.
  void put(std::string_view key, std::string_view value) { t.set(key, value); }
  test::TestState t;
};

TEST_F(LocalState, NoRowGivesTheDefaultRecord) {
  const Local local = read_local_state(*t.state, 4, "p1");
  EXPECT_EQ(local, Local{});
  EXPECT_EQ(local.base, std::nullopt);
  EXPECT_EQ(local.error, std::nullopt);
  // The project part may hold a colon itself, so a reader has to split at the first colon after
  // the number.
  EXPECT_EQ(local_state_key(-7, "abc:def"), "rlib:-7:abc:def");
}

TEST_F(LocalState, WhatReadsAsARecord) {
  struct Case {
    const char* what;
    std::string text;
    std::optional<Local> read;
  };
  Local extra;
  extra.ws_name = "W";
  extra.name = "N";
  extra.db_sha = "x";
  extra.adopt = true;
  // The required keys without their braces, so a case can add keys behind them. The checkedOut
  // case keeps the three keys before that name and writes the rest anew, with a string where a
  // boolean belongs.
  const std::string six =
      R"("wsName":"W","name":"N","dbSha":"x","checkedOut":false,"seenOpen":false,"adopt":true)";
  // The array form goes by position: wsName, name, base, dbSha, checkedOut, seenOpen, adopt,
  // error. Eight values are read; seven are refused, even though the one left out is null, while
  // the object form may omit base and error.
  const Case cases[] = {
      {"an empty object", "{}", std::nullopt},
      {"not JSON", "rlib", std::nullopt},
      {"checkedOut as a string",
       "{" + six.substr(0, six.find("\"checkedOut\"")) +
           R"("checkedOut":"yes","seenOpen":false,"adopt":true})",
       std::nullopt},
      {"an extra key, no base and no error", "{" + six + R"(,"later":[1,2]})", extra},
      {"base and error null", "{" + six + R"(,"base":null,"error":null})", extra},
      {"name twice", "{" + six + R"(,"name":"M"})", std::nullopt},
      {"an unknown key twice", "{" + six + R"(,"later":1,"later":2})", std::nullopt},
      {"text after it", "{" + six + "} x", std::nullopt},
      {"white space around it", " {" + six + "}\n", extra},
      {"the array form", R"(["W","N",null,"x",false,false,true,null])", extra},
      {"the array form one short", R"(["W","N",null,"x",false,false,true])", std::nullopt},
      {"a folder number", "{" + six + R"(,"folderNumber":3})",
       [&] {
         // Changes a copy, so the other cases still expect a record without a folder number.
         Local l = extra;
         l.folder_number = 3;
         return l;
       }()},
      {"a folder number below zero", "{" + six + R"(,"folderNumber":-1})", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_local_state(c.text), c.read) << c.what;
    // The same key serves each case, so the row of the case before has to be replaced.
    put(local_state_key(1, "p"), c.text);
    EXPECT_EQ(read_local_state(*t.state, 1, "p"), c.read.value_or(Local{})) << c.what;
  }
}

TEST_F(LocalState, ListingReadsKeysAsTheyAreWrittenAndSkipsTheRest) {
  const std::string value = write_local_text(sample());
  // Three of these keys are listed: a plus sign is read as 7, and "rlib:7:" has an empty project.
  // The others lack the second colon or the number, have a number too large for 64 bits or
  // followed by a space, or start with another prefix.
  for (const char* key : {"rlib:-7:abc:def", "rlib:+7:x", "rlib:7", "rlib:7:", "rlib::x",
                          "rlib:99999999999999999999:x", "rlib:1 :x", "returning:1:p"}) {
    put(key, value);
  }
  put("rlib:3:broken", "{}");
  std::vector<std::string> found;
  for (const LocalEntry& entry : all_local_states(*t.state)) {
    EXPECT_EQ(entry.local, sample());
    found.push_back(std::to_string(entry.workspace) + "|" + entry.project);
  }
  // Sorted so that the test doesn't depend on the order in which the listing gives its rows.
  std::sort(found.begin(), found.end());
  EXPECT_EQ(found, (std::vector<std::string>{"-7|abc:def", "7|", "7|x"}));
}

TEST_F(LocalState, WrittenTextIsCompactInTheKeysOrder) {
  const std::string text = write_local_text(sample());
  EXPECT_EQ(text, R"({"wsName":"Film","name":"Edit","base":")" + std::string(64, 'b') +
                      R"(","dbSha":")" + k_sha_a +
                      R"(","checkedOut":true,"seenOpen":false,"adopt":false,"error":"it failed"})");
  write_local_state(*t.state, 4, "p1", sample());
  EXPECT_EQ(read_local_state(*t.state, 4, "p1"), sample());
  // Reads the row with SQL, past the parser, to show that the stored text is the writer's text to
  // the byte.
  EXPECT_EQ(t.text("SELECT value FROM settings WHERE key = 'rlib:4:p1'"), text);
}

TEST_F(LocalState, WrittenRecordsMatchTheGoldenFile) {
  Local plain;
  Local checked;
  checked.ws_name = "Film: \"Winter\"";
  checked.name = "Edit/Cut?";
  checked.base = "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";
  checked.db_sha = "aa00aa00aa00aa00aa00aa00aa00aa00aa00aa00aa00aa00aa00aa00aa00aa00";
  checked.checked_out = true;
  checked.seen_open = true;
  Local adopting;
  adopting.ws_name = "Série";
  adopting.name = "Épisode 1";
  adopting.checked_out = true;
  adopting.adopt = true;
  adopting.error =
      "Montaro couldn't check Épisode 1 in: the project is open in Resolve: close it first";
  Local numbered;
  numbered.ws_name = "Film";
  numbered.name = "Edit";
  numbered.folder_number = 2;
  std::string written;
  // The order here is the order of the lines in the golden file, and the text is compared whole,
  // so a changed key order, escape or line end shows up.
  for (const Local& local : {plain, checked, adopting, numbered}) {
    written += write_local_text(local) + "\n";
    EXPECT_EQ(parse_local_state(write_local_text(local)), local);
  }
  EXPECT_EQ(written, test::read_file(std::filesystem::path(MONTARO_SOURCE_DIR) /
                                     "app/checkout/testdata/local_records.txt"));
}

TEST_F(LocalState, UpdatesOfDifferentFieldsNeverLoseEachOther) {
  write_local_state(*t.state, 4, "p1", Local{});
  constexpr int k_rounds = 200;
  // Each round reads the record, adds one letter to one field and stores the whole record. If the
  // read and the write weren't one step, a thread could put back an old copy of the other's field,
  // and that field would end with fewer than 200 letters.
  auto append = [&](std::string Local::*field, char letter) {
    for (int i = 0; i < k_rounds; ++i) {
      update_local_state(*t.state, 4, "p1", [&](Local& local) {
        (local.*field).push_back(letter);
        return true;
      });
    }
  };
  std::thread first(append, &Local::name, 'a');
  std::thread second(append, &Local::ws_name, 'b');
  first.join();
  second.join();
  const Local local = read_local_state(*t.state, 4, "p1");
  EXPECT_EQ(local.name, std::string(k_rounds, 'a'));
  EXPECT_EQ(local.ws_name, std::string(k_rounds, 'b'));

  // A change that declines stores nothing, not even a default record.
  const Local unchanged = update_local_state(*t.state, 5, "p2", [](Local& l) {
    l.name = "never";
    return false;
  });
  // The result is the record as it stands in the store, without the edit that was declined.
  EXPECT_EQ(unchanged, Local{});
  EXPECT_EQ(t.text("SELECT value FROM settings WHERE key = 'rlib:5:p2'"), "none");
}

// Local to this test, so newer_folder_version has to be a template that works on rows with these
// members.
struct Row {
  std::string kind;
  std::string sha256;
  std::int64_t modified_ms = 0;
};

TEST(NewerFolderVersion, TheNewestPackWhenItIsNewerThanTheBase) {
  const std::string a(64, 'a');
  const std::string b(64, 'b');
  const std::string upper_a(64, 'A');
  struct Case {
    const char* what;
    std::vector<Row> rows;
    std::optional<std::string> base;
    std::optional<std::size_t> newer;
  };
  // The last field is an index into the rows. Rows of kind "drp" aren't packs: with no base, the
  // drp row at 9 is passed over for the folder row at 5, index 1. With base b, the pack at 9 beats
  // b's pack at 5, while equal times give nothing.
  const Case cases[] = {
      {"no pack, no base", {{"drp", a, 9}}, std::nullopt, std::nullopt},
      {"no base", {{"drp", b, 9}, {"folder", a, 5}}, std::nullopt, 1},
      {"built from the newest, other case", {{"folder", upper_a, 5}}, a, std::nullopt},
      {"base not listed", {{"folder", a, 9}}, b, std::nullopt},
      {"newer", {{"folder", a, 9}, {"drp", b, 8}, {"folder", b, 5}}, b, 0},
      {"same time", {{"folder", a, 5}, {"folder", b, 5}}, b, std::nullopt},
      {"older time", {{"folder", a, 4}, {"folder", b, 5}}, b, std::nullopt},
  };
  for (const Case& c : cases) {
    const Row* newer = newer_folder_version(c.rows, c.base);
    if (c.newer) {
      // Compares addresses: the result points into the vector that was passed in, so it's good
      // only as long as those rows are.
      EXPECT_EQ(newer, &c.rows[*c.newer]) << c.what;
    } else {
      EXPECT_EQ(newer, nullptr) << c.what;
    }
  }
}

}  // namespace
}  // namespace montaro::checkout
