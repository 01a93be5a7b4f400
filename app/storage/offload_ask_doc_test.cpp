/*
 * Pins down the offload ask's JSON text, the bodies its reader refuses, and the rules by which a
 * received ask may be answered. Format cases call ask_from_json; cases about id, nonce, time and
 * paths call answerable_ask with a fixed clock, so the result does not depend on when the tests
 * run. Two helpers supply the input: two_files gives a valid ask with a chosen time, and body_at
 * gives raw text for times that the struct could not hold.
 */
#include "app/storage/offload_ask_doc.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/storage/doc_bounds.hpp"
#include "app/storage/storage_doc_error.hpp"

namespace montaro::storage {
namespace {

constexpr std::int64_t k_ask_now = 1'800'000'000;
constexpr const char* k_ask_id = "offload-ask:17:18fae2769b0fcd15";

const std::string k_ask_sha = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08";

// The first size is 2 to the power of 40, so a size cut to 32 bits would fail the round trip. The
// second item has an empty digest and size 0, which the format allows.
Ask two_files(std::int64_t at = k_ask_now) {
  return Ask{"18fae2769b0fcd15",
             at,
             {{"share:9:2", "Footage/A001.mov", k_ask_sha, 1'099'511'627'776},
              {"share:12:1", "notes.txt", "", 0}}};
}

// `"at":…` spliced into an otherwise valid ask body.
std::string body_at(const std::string& at) {
  // The time is inserted as JSON source, not as a number, so a quoted "1", 1.0 or
  // 9223372036854775808, one more than a signed 64-bit value holds, can be tried. The digest "ab"
  // is accepted because the format does not check its length.
  return R"({"nonce":"18fae2769b0fcd15","at":)" + at +
         R"(,"items":[{"doc_id":"share:9:2","path":"a.mov","sha256":"ab","size":1}]})";
}

TEST(OffloadAskDoc, WrittenCompactWithItsKeysInOrder) {
  EXPECT_EQ(write_ask(two_files()),
            R"({"nonce":"18fae2769b0fcd15","at":1800000000,"items":[)"
            R"({"doc_id":"share:9:2","path":"Footage/A001.mov","sha256":")" +
                k_ask_sha +
                R"(","size":1099511627776},)"
                R"({"doc_id":"share:12:1","path":"notes.txt","sha256":"","size":0}]})");
  auto read = ask_from_json(write_ask(two_files()));
  // This must stop the test on failure, because the next line dereferences the result.
  ASSERT_TRUE(read) << read.error().full_text();
  EXPECT_EQ(*read, two_files());
}

TEST(OffloadAskDoc, ReadsTheArrayForms) {
  // The outer value and the first item are positional, while the second item is an object with its
  // keys reversed and an extra x, so the two forms may be mixed within one list. White space after
  // the value is accepted.
  auto read = ask_from_json(
      R"(["18fae2769b0fcd15",1800000000,[["share:9:2","Footage/A001.mov",")" + k_ask_sha +
      R"(",1099511627776],{"size":0,"sha256":"","path":"notes.txt","doc_id":"share:12:1","x":1}]])"
      "  \n");
  ASSERT_TRUE(read) << read.error().full_text();
  EXPECT_EQ(*read, two_files());
}

TEST(OffloadAskDoc, RefusesBodiesThatAreNotAsks) {
  struct Case {
    const char* what;
    std::string body;
  } cases[] = {
      {"empty", ""},
      {"not JSON", "offload"},
      {"something after the value", body_at("1") + "x"},
      {"without items", R"({"nonce":"1","at":1})"},
      {"without a nonce", R"({"at":1,"items":[]})"},
      {"the nonce twice", R"({"nonce":"1","nonce":"2","at":1,"items":[]})"},
      {"items twice", R"({"nonce":"1","at":1,"items":[],"items":[]})"},
      {"the nonce as a number", R"({"nonce":1,"at":1,"items":[]})"},
      {"the time as text", body_at(R"("1")")},
      {"the time as a fraction", body_at("1.0")},
      {"the time past 64 bits", body_at("9223372036854775808")},
      {"items as an object", R"({"nonce":"1","at":1,"items":{}})"},
      {"an item without its size",
       R"({"nonce":"1","at":1,"items":[{"doc_id":"s","path":"a","sha256":"x"}]})"},
      {"an item with a key twice",
       R"({"nonce":"1","at":1,"items":[{"doc_id":"s","doc_id":"t","path":"a","sha256":"x","size":1}]})"},
      {"an item with a negative size",
       R"({"nonce":"1","at":1,"items":[{"doc_id":"s","path":"a","sha256":"x","size":-1}]})"},
      {"an item with its path as a number",
       R"({"nonce":"1","at":1,"items":[{"doc_id":"s","path":3,"sha256":"x","size":1}]})"},
      {"an item array one value short", R"({"nonce":"1","at":1,"items":[["s","a","x"]]})"},
      {"an item array one value long", R"({"nonce":"1","at":1,"items":[["s","a","x",1,2]]})"},
      {"an item that is a text", R"({"nonce":"1","at":1,"items":["s"]})"},
      {"the array form one value short", R"(["1",1])"},
      {"the array form one value long", R"(["1",1,[],1])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto read = ask_from_json(c.body);
    ASSERT_FALSE(read);
    // All these bodies must fail as unreadable, whether the fault lies in the outer value or deep
    // in one item; a single bad item refuses the whole ask.
    EXPECT_EQ(read.error().code(), StorageDocError::unreadable);
  }
}

TEST(OffloadAskDoc, BoundsItsItems) {
  const auto with_items = [](std::size_t n) {
    std::string body = R"({"nonce":"1","at":1,"items":[)";
    // Each item is a positional array with an empty digest, and the first one goes without a
    // leading comma.
    for (std::size_t i = 0; i < n; ++i) body += i ? R"(,["s","a","",0])" : R"(["s","a","",0])";
    return body + "]}";
  };
  // An ask exactly at the bound is valid and must also get through check_doc_bounds, which runs
  // before the items are counted.
  auto at_bound = ask_from_json(with_items(k_max_ask_items));
  ASSERT_TRUE(at_bound) << at_bound.error().full_text();
  EXPECT_EQ(at_bound->items.size(), k_max_ask_items);
  EXPECT_EQ(ask_from_json(with_items(k_max_ask_items + 1)).error().code(),
            StorageDocError::too_large);
}

// The rows at 300 and 301 seconds fix both ends of the window as inclusive. The rows with the
// smallest and largest 64-bit time would overflow if the check subtracted the body's time from the
// clock.
TEST(OffloadAskDoc, AnswersOnlyAsksOfTheirOwnNonceAndOfNow) {
  struct Case {
    const char* what;
    std::string id;
    std::string body;
    std::optional<StorageDocError> refused;
  } cases[] = {
      {"made now", k_ask_id, write_ask(two_files()), std::nullopt},
      {"300 seconds old", k_ask_id, write_ask(two_files(k_ask_now - 300)), std::nullopt},
      {"301 seconds old", k_ask_id, write_ask(two_files(k_ask_now - 301)),
       StorageDocError::too_old},
      {"made at 1970", k_ask_id, write_ask(two_files(0)), StorageDocError::too_old},
      {"the oldest time there is", k_ask_id, body_at("-9223372036854775808"),
       StorageDocError::too_old},
      {"300 seconds ahead", k_ask_id, write_ask(two_files(k_ask_now + 300)), std::nullopt},
      {"301 seconds ahead", k_ask_id, write_ask(two_files(k_ask_now + 301)),
       StorageDocError::ahead_of_now},
      {"the latest time there is", k_ask_id, body_at("9223372036854775807"),
       StorageDocError::ahead_of_now},
      {"a nonce other than the id's", "offload-ask:17:18fae2769b0fcd16", write_ask(two_files()),
       StorageDocError::wrong_nonce},
      {"an id without a nonce", "offload-ask:17:", write_ask(two_files()),
       StorageDocError::other_kind},
      {"an id whose nonce is no nonce", "offload-ask:17:x/../y", body_at("1800000000"),
       StorageDocError::other_kind},
      {"an answer's id", "offload-ok:17:18fae2769b0fcd15", write_ask(two_files()),
       StorageDocError::other_kind},
      {"an unreadable body", k_ask_id, "{}", StorageDocError::unreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The rows with a malformed id also have a nonce that does not match the body's, yet expect
    // other_kind, so the id must be judged before the nonces are compared.
    auto ask = answerable_ask(c.id, c.body, k_ask_now);
    // An empty refused means that the ask must be accepted.
    if (c.refused) {
      ASSERT_FALSE(ask);
      EXPECT_EQ(ask.error().code(), *c.refused);
    } else {
      EXPECT_TRUE(ask) << ask.error().full_text();
    }
  }
}

TEST(OffloadAskDoc, AClockBefore1970CountsAs1970) {
  // The clock of -50 is raised to 0, so an ask made at 0 counts as made now.
  EXPECT_TRUE(answerable_ask(k_ask_id, write_ask(two_files(0)), -50));
  // Counted from 0 the window ends at 300, which makes 301 the first second refused.
  EXPECT_EQ(answerable_ask(k_ask_id, write_ask(two_files(301)), -50).error().code(),
            StorageDocError::ahead_of_now);
}

TEST(OffloadAskDoc, LeavesOutItemsWhosePathIsNotSafe) {
  Ask ask = two_files();
  // The nonce and time stay valid, so only the paths decide what is left.
  ask.items.clear();
  // Drive and backslash forms must be refused as well as '..' and rooted paths; "a/" fails for its
  // empty last part.
  for (const char* path : {"../secret", "ok.mov", "/etc/passwd", "C:/Windows/x", "D:x", "a\\..\\b",
                           "a//b", "", "a/", "\\\\server\\share", "in/ok.mov"}) {
    ask.items.push_back({"share:9:2", path, k_ask_sha, 1});
  }
  auto read = answerable_ask(k_ask_id, write_ask(ask), k_ask_now);
  ASSERT_TRUE(read) << read.error().full_text();
  // The count has to hold before the items are indexed, or the lines below could read past the
  // end.
  ASSERT_EQ(read->items.size(), 2u);
  EXPECT_EQ(read->items[0].path, "ok.mov");
  EXPECT_EQ(read->items[1].path, "in/ok.mov");
}

}  // namespace
}  // namespace montaro::storage
