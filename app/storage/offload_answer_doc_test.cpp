/*
 * Pins down the offload answer's exact JSON text, the bodies its reader takes or refuses, and the
 * checks that tie an answer to one nonce. The format cases call answer_from_json directly, while
 * the nonce and path cases go through answer_to_check with an id and an expected nonce. Most
 * bodies are literal text, so that malformed input the writer would not produce can be tried too.
 */
#include "app/storage/offload_answer_doc.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/storage/doc_bounds.hpp"
#include "app/storage/storage_doc_error.hpp"

namespace montaro::storage {
namespace {

constexpr const char* k_answer_nonce = "18fae2769b0fcd15";
constexpr const char* k_answer_id = "offload-ok:9:18fae2769b0fcd15";

// The quotes in the name must come out escaped and the Ä unescaped, which the expected text below
// shows.
Answer two_confirmed() {
  return Answer{k_answer_nonce,
                1'800'000'003,
                "Bo's \"big\" PC",
                {{"share:9:2", "Footage/A001.mov"}, {"share:9:2", "Footage/Ä 2.mov"}}};
}

TEST(OffloadAnswerDoc, WrittenCompactWithItsKeysInOrder) {
  EXPECT_EQ(write_answer(two_confirmed()),
            R"({"nonce":"18fae2769b0fcd15","at":1800000003,"device_name":"Bo's \"big\" PC",)"
            R"("confirmed":[["share:9:2","Footage/A001.mov"],["share:9:2","Footage/Ä 2.mov"]]})");
  // Empty and zero values are still written out, which matters because the reader requires all
  // four keys.
  EXPECT_EQ(write_answer(Answer{"1", 0, "", {}}),
            R"({"nonce":"1","at":0,"device_name":"","confirmed":[]})");
  auto read = answer_from_json(write_answer(two_confirmed()));
  ASSERT_TRUE(read) << read.error().full_text();
  EXPECT_EQ(*read, two_confirmed());
}

TEST(OffloadAnswerDoc, ReadsTheArrayFormAndSkipsUnknownKeys) {
  const Answer one{k_answer_nonce, 5, "PC", {{"share:9:2", "a.mov"}}};
  // The first body is positional; the second has shuffled keys and a trailing space. Its unknown
  // key x appears twice and is still ignored, although a known key given twice is refused.
  for (const char* body :
       {R"(["18fae2769b0fcd15",5,"PC",[["share:9:2","a.mov"]]])",
        R"({"confirmed":[["share:9:2","a.mov"]],"x":[1],"device_name":"PC","at":5,"x":2,)"
        R"("nonce":"18fae2769b0fcd15"} )"}) {
    SCOPED_TRACE(body);
    auto read = answer_from_json(body);
    ASSERT_TRUE(read) << read.error().full_text();
    EXPECT_EQ(*read, one);
  }
}

TEST(OffloadAnswerDoc, RefusesBodiesThatAreNotCompleteAnswers) {
  struct Case {
    const char* what;
    const char* body;
  } cases[] = {
      {"empty", ""},
      {"not JSON", "ok"},
      {"something after the value", R"({"nonce":"1","at":1,"device_name":"PC","confirmed":[]}])"},
      {"without a name", R"({"nonce":"1","at":1,"confirmed":[]})"},
      {"without a nonce", R"({"at":1,"device_name":"PC","confirmed":[]})"},
      {"without a time", R"({"nonce":"1","device_name":"PC","confirmed":[]})"},
      {"without confirmations", R"({"nonce":"1","at":1,"device_name":"PC"})"},
      {"confirmations twice",
       R"({"nonce":"1","at":1,"device_name":"PC","confirmed":[],"confirmed":[]})"},
      {"confirmations as null", R"({"nonce":"1","at":1,"device_name":"PC","confirmed":null})"},
      {"a pair of one text", R"({"nonce":"1","at":1,"device_name":"PC","confirmed":[["s"]]})"},
      {"a pair of three texts",
       R"({"nonce":"1","at":1,"device_name":"PC","confirmed":[["s","a","b"]]})"},
      {"a pair with a number", R"({"nonce":"1","at":1,"device_name":"PC","confirmed":[["s",1]]})"},
      {"a pair as an object",
       R"({"nonce":"1","at":1,"device_name":"PC","confirmed":[{"doc_id":"s","path":"a"}]})"},
      {"the time as text", R"({"nonce":"1","at":"1","device_name":"PC","confirmed":[]})"},
      {"the array form one value short", R"(["1",1,"PC"])"},
      {"the array form one value long", R"(["1",1,"PC",[],1])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto read = answer_from_json(c.body);
    ASSERT_FALSE(read);
    // Even the empty body must give this code, so the bounds check that runs first may not report
    // it as something else.
    EXPECT_EQ(read.error().code(), StorageDocError::unreadable);
  }
}

TEST(OffloadAnswerDoc, BoundsItsPairs) {
  const auto with_pairs = [](std::size_t n) {
    std::string body = R"({"nonce":"1","at":1,"device_name":"PC","confirmed":[)";
    // The comma goes before each pair except the first: n = 2 gives ["s","a"],["s","a"]. The pairs
    // are all equal, so repeats count towards the bound as well.
    for (std::size_t i = 0; i < n; ++i) body += i ? R"(,["s","a"])" : R"(["s","a"])";
    return body + "]}";
  };
  // The bound itself is allowed, and a body of that many pairs must also get through
  // check_doc_bounds.
  EXPECT_TRUE(answer_from_json(with_pairs(k_max_ask_items)));
  EXPECT_EQ(answer_from_json(with_pairs(k_max_ask_items + 1)).error().code(),
            StorageDocError::too_large);
}

TEST(OffloadAnswerDoc, CountsOnlyForTheCheckOfItsNonce) {
  const std::string body = write_answer(two_confirmed());
  Answer copied = two_confirmed();
  // Only the last digit differs, so the nonce has the same length and form and just a full
  // comparison can tell it apart.
  copied.nonce = "18fae2769b0fcd14";
  struct Case {
    const char* what;
    std::string id;
    std::string body;
    std::optional<StorageDocError> refused;
  } cases[] = {
      {"its own answer", k_answer_id, body, std::nullopt},
      {"a body copied from another check", k_answer_id, write_answer(copied),
       StorageDocError::wrong_nonce},
      {"an answer to another check", "offload-ok:9:18fae2769b0fcd14", write_answer(copied),
       StorageDocError::wrong_nonce},
      {"a nonce that only ends the same", "offload-ok:9:118fae2769b0fcd15", body,
       StorageDocError::wrong_nonce},
      {"no device in the id", "offload-ok::18fae2769b0fcd15", body, StorageDocError::other_kind},
      {"an ask's id", "offload-ask:9:18fae2769b0fcd15", body, StorageDocError::other_kind},
      {"an unreadable body", k_answer_id, R"({"nonce":"18fae2769b0fcd15"})",
       StorageDocError::unreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The expected nonce stays fixed while id and body vary. In the row for another check, id and
    // body agree with each other, so the refusal has to come from comparing with this argument.
    auto answer = answer_to_check(c.id, c.body, k_answer_nonce);
    if (c.refused) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().code(), *c.refused);
    } else {
      ASSERT_TRUE(answer) << answer.error().full_text();
      EXPECT_EQ(*answer, two_confirmed());
    }
  }
}

TEST(OffloadAnswerDoc, LeavesOutPairsWhosePathIsNotSafe) {
  Answer answer{k_answer_nonce, 1, "PC", {}};
  // Only ok.mov is a plain relative path; the others climb up, start at the root, name a drive,
  // hold an empty part or are empty.
  for (const char* path : {"../x", "ok.mov", "/abs", "C:/x", "a//b", ""}) {
    answer.confirmed.push_back({"share:9:2", path});
  }
  auto read = answer_to_check(k_answer_id, write_answer(answer), k_answer_nonce);
  ASSERT_TRUE(read) << read.error().full_text();
  // Comparing the whole list shows that the good pair survives between dropped ones.
  EXPECT_EQ(read->confirmed, (std::vector<AskedFile>{{"share:9:2", "ok.mov"}}));
}

}  // namespace
}  // namespace montaro::storage
