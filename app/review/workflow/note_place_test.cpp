/*
 * Checks the scope lookup against a short list with a duplicate id, a missing scope and an empty
 * one.
 */
#include "app/review/workflow/note_place.hpp"

#include <gtest/gtest.h>

namespace montaro::review {
namespace {

server::Doc placed(std::string id, std::optional<std::string> scope) {
  server::Doc d;
  d.id = std::move(id);
  d.scope = std::move(scope);
  return d;
}

TEST(NotePlace, TheStoredScopeElseTheWholeWorkspace) {
  const std::vector<server::Doc> docs = {
      placed("note:a", "project:p1"), placed("note:a", "library"), placed("note:b", std::nullopt),
      placed("note:c", ""), placed("task:d", "artifacts")};
  EXPECT_EQ(stored_item_scope(docs, "note:a"), "project:p1");  // the first of that id
  EXPECT_EQ(stored_item_scope(docs, "task:d"), "artifacts");
  EXPECT_EQ(stored_item_scope(docs, "note:b"), "ws");
  // An empty scope counts as none, like the nullopt of "note:b".
  EXPECT_EQ(stored_item_scope(docs, "note:c"), "ws");
  EXPECT_EQ(stored_item_scope(docs, "note:gone"), "ws");
  // Ids are compared as bytes, so a capital prefix matches nothing and gives the fallback.
  EXPECT_EQ(stored_item_scope(docs, "NOTE:a"), "ws");
}

}  // namespace
}  // namespace montaro::review
