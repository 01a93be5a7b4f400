/*
 * Checks the prefix match, the skipping of bodies that don't parse, the place filter and the sort
 * order. Documents carry just an id and a JSON body, and comparing lists of ids covers membership
 * and order at once.
 */
#include "app/review/workflow/note_lists.hpp"

#include <gtest/gtest.h>

namespace montaro::review {
namespace {

server::Doc doc(std::string id, std::string body) {
  server::Doc d;
  d.id = std::move(id);
  d.body = std::move(body);
  return d;
}

std::vector<std::string> ids(const auto& items) {
  std::vector<std::string> out;
  for (const auto& item : items) out.push_back(item.id);
  return out;
}

TEST(NoteLists, TakeTheirKindSkipUnreadableBodiesAndKeepOnePlace) {
  const std::vector<server::Doc> docs = {
      doc("note:a", R"({"name":"b.mov","project":"p1"})"),
      doc("note:", R"({"name":"b.mov"})"),  // the bare prefix still names a note
      doc("notes:x", R"({"name":"a.mov"})"),
      doc("note:bad", "not json"),
      doc("note:shape", R"({"done":null})"),
      doc("task:t", R"({"title":"x"})"),
      doc("note:c", R"({"name":"a.mov","project":"artifacts"})"),
  };
  // "notes:x" has an s where the prefix needs its colon; "note:bad" is not JSON and "note:shape"
  // has null for done. The rest keep document order, so "note:c" stays last although its name
  // sorts first.
  EXPECT_EQ(ids(parse_notes(docs)), (std::vector<std::string>{"note:a", "note:", "note:c"}));
  EXPECT_EQ(ids(collect_notes(docs, std::nullopt)), (std::vector<std::string>{"note:"}));
  EXPECT_EQ(ids(collect_notes(docs, "p1")), (std::vector<std::string>{"note:a"}));
  EXPECT_EQ(ids(parse_tasks(docs)), (std::vector<std::string>{"task:t"}));
  // "task:t" has no project, so it does not belong to "p1".
  EXPECT_TRUE(load_tasks(docs, "p1").empty());
}

TEST(NoteLists, SortByNameBytesMomentAndCreationStably) {
  const std::vector<server::Doc> docs = {
      doc("note:1", R"({"name":"b.mov","atMs":500})"),
      doc("note:2", R"({"name":"b.mov"})"),  // no moment sorts as 0
      doc("note:3", R"({"name":"a.mov","createdMs":9})"),
      doc("note:4", R"({"name":"B.mov"})"),  // a capital sorts before a small letter
      doc("note:5", R"({"name":"a.mov","createdMs":9})"),
      doc("note:6", R"({"name":"a.mov","createdMs":1})"),
  };
  // Within "a.mov", creation 1 comes before 9, and "note:3" and "note:5" tie on all three keys, so
  // document order decides. "note:2" counts as moment 0, ahead of 500.
  EXPECT_EQ(ids(collect_notes(docs, std::nullopt)),
            (std::vector<std::string>{"note:4", "note:6", "note:3", "note:5", "note:2", "note:1"}));

  const std::vector<server::Doc> cards = {
      doc("task:a", R"({"order":2.0})"),
      doc("task:b", R"({"order":1,"createdMs":5})"),
      doc("task:c", R"({"order":1.0,"createdMs":3})"),
  };
  // 1 and 1.0 are the same order, so creation 3 comes before 5.
  EXPECT_EQ(ids(load_tasks(cards, std::nullopt)),
            (std::vector<std::string>{"task:c", "task:b", "task:a"}));
}

}  // namespace
}  // namespace montaro::review
