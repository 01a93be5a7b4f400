/*
 * Checks which texts parse_project_doc accepts, with the fields they yield, and which it refuses.
 */
#include "app/structure/project_doc.hpp"

#include <gtest/gtest.h>

namespace montaro::structure {
namespace {

TEST(ProjectDoc, ReadsTheWrittenFormAndTheOlderKey) {
  auto doc =
      parse_project_doc(R"({"name":"Ep 12","series":"7-1","completed":true,"created_at":-5})");
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(*doc, (ProjectDoc{"Ep 12", "7-1", true, -5}));
  // White space around the object and the unknown key "extra" are ignored, "archived" fills
  // completed, and the absent created_at falls back to 0.
  doc = parse_project_doc(R"( {"archived":true,"name":"Old","series":null,"extra":[1]} )");
  ASSERT_TRUE(doc) << doc.error().message();
  EXPECT_EQ(*doc, (ProjectDoc{"Old", std::nullopt, true, 0}));
}

TEST(ProjectDoc, RefusesWhatIsNoProject) {
  // Each text breaks one rule and must fail as a whole; no partly filled project comes back.
  for (const char* text : {
           R"({"series":null})",                                 // no name
           R"({"name":"a","completed":true,"archived":false})",  // one field twice
           R"({"name":"a","name":"b"})",
           R"({"name":null})",
           R"({"name":"a","created_at":1.5})",
           R"(["a",null,false,0])",  // not an object
           R"({"name":"a"} x)",
           "",
       }) {
    EXPECT_FALSE(parse_project_doc(text)) << text;
  }
}

}  // namespace
}  // namespace montaro::structure
