/*
 * Checks how a page's notes and cards are normalised or refused, and which members a new or
 * changed item takes from elsewhere than the page. Most tests run a table of cases, pairing the
 * values sent with those expected afterwards; SCOPED_TRACE names the failing row. Refusals are
 * compared by their full text, so rewording a message means changing it here too.
 */
#include "app/review/workflow/note_settling.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace montaro::review {
namespace {

// A note that passes every check as long as its colour and kind are the only odd values; the
// spaces around the text let the tests see the trimming.
Note page_note(std::string colour, std::string kind) {
  Note note;
  note.doc_id = "share:1:2";
  note.path = "a/b.mov";
  note.text = " Look here ";
  note.color = std::move(colour);
  note.kind = std::move(kind);
  return note;
}

TEST(NoteSettling, ColourAndKindOfAPageNote) {
  struct Case {
    const char* colour;
    const char* kind;
    const char* stored_colour;
    const char* stored_kind;
  };
  // Colour names match exactly: "red" and "Blue " with its trailing space are both unknown, so the
  // kind picks the colour. "Cream" and "Lavender" are known and stay, even where the kind itself
  // is replaced by "note".
  const Case cases[] = {
      {"red", "flag", "Red", "flag"},     {"red", "clip", "Purple", "clip"},
      {"red", "", "Blue", "note"},        {"", "Flag", "Blue", "note"},
      {"Cream", "flag", "Cream", "flag"}, {"Lavender", "other", "Lavender", "note"},
      {"Blue ", "note", "Blue", "note"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.colour) + "/" + c.kind);
    Note note = page_note(c.colour, c.kind);
    // A refusal would leave the members below half settled, so the test stops here instead of
    // going on.
    ASSERT_TRUE(settle_page_note(note));
    EXPECT_EQ(note.color, c.stored_colour);
    EXPECT_EQ(note.kind, c.stored_kind);
    EXPECT_EQ(note.text, "Look here");
  }
}

TEST(NoteSettling, PageNoteRefusalsInTheirOrder) {
  Note blank = page_note("Blue", "note");
  blank.text = "  ";
  blank.doc_id.clear();  // the text is checked before the file
  EXPECT_EQ(settle_page_note(blank).error().full_text(), "Write something first.");
  // Each half of the file's identity is removed in turn; lacking either one is enough for the
  // refusal.
  for (const bool lacks_doc : {true, false}) {
    Note note = page_note("Blue", "note");
    (lacks_doc ? note.doc_id : note.path).clear();
    EXPECT_EQ(settle_page_note(note).error().full_text(), "A note belongs to a file.");
  }
}

TEST(NoteSettling, StatusAndAssigneeOfAPageCard) {
  struct Case {
    const char* status;
    std::optional<std::string> assignee;
    const char* stored_status;
    std::optional<std::string> stored_assignee;
  };
  const Case cases[] = {
      {"doing", "  ", "doing", std::nullopt},
      {"Doing", " bob@example.com ", "todo", " bob@example.com "},
      {"", std::nullopt, "todo", std::nullopt},
      {"done", "", "done", std::nullopt},
      {"todo", "\u00a0", "todo", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    Task card;
    card.title = "\tCut the trailer\n";
    card.status = c.status;
    card.assignee = c.assignee;
    ASSERT_TRUE(settle_page_card(card));
    EXPECT_EQ(card.title, "Cut the trailer");
    EXPECT_EQ(card.status, c.stored_status);
    EXPECT_EQ(card.assignee, c.stored_assignee);
  }
  // The title is empty by default, and a card's title goes through the same check as a note's
  // text, hence the same message.
  Task untitled;
  EXPECT_EQ(settle_page_card(untitled).error().full_text(), "Write something first.");
}

TEST(NoteSettling, NewCardOrder) {
  auto card = [](const char* status, double order) {
    Task t;
    t.status = status;
    t.order = order;
    return t;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<Task> cards;
    double order;
  };
  const Case cases[] = {
      {"empty column", {}, 1.0},
      {"3 and 7.5", {card("todo", 3), card("todo", 7.5), card("doing", 20)}, 8.5},
      {"only negative orders", {card("todo", -4), card("todo", -0.5)}, 1.0},
      {"a non-number among them", {card("todo", nan), card("todo", 2)}, 3.0},
      {"status compared as bytes", {card("Todo", 9)}, 1.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(new_card_order(c.cards, "todo"), c.order);
  }
}

TEST(NoteSettling, ChangedNoteKeepsStoredMembersAndSettlesDoneBy) {
  // Shared by all the cases; the loop resets only its done and done_by.
  Note stored;
  stored.author = "ann@example.com";
  stored.created_ms = 17;
  stored.project = "p1";
  struct Case {
    const char* name;
    bool stored_done;
    std::optional<std::string> stored_by;
    bool done;
    std::optional<std::string> done_by;
  };
  // In the third case the earlier tick has an empty address. It stays empty, because a note that
  // was already done never takes the address of the person saving now.
  const Case cases[] = {
      {"ticked now", false, std::nullopt, true, "bob@example.com"},
      {"ticked before by someone else", true, "ann@example.com", true, "ann@example.com"},
      {"ticked before without an address", true, "", true, ""},
      {"unticked", true, "ann@example.com", false, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stored.done = c.stored_done;
    stored.done_by = c.stored_by;
    Note page;
    // The page claims another project, author and ticker, and none of them may survive. Its
    // creation time is left unset and must come back as 17.
    page.project = "elsewhere";
    page.author = "forged@example.com";
    page.done = c.done;
    page.done_by = "forged@example.com";
    keep_stored_note(page, stored, "bob@example.com");
    EXPECT_EQ(page.author, "ann@example.com");
    EXPECT_EQ(page.created_ms, 17);
    EXPECT_EQ(page.project, "p1");
    EXPECT_EQ(page.done_by, c.done_by);
  }
  // A new note that arrives already ticked starts as not done, with nobody named.
  Note fresh;
  fresh.done = true;
  fresh.done_by = "x";
  start_note(fresh, "", 5);
  EXPECT_FALSE(fresh.done);
  EXPECT_FALSE(fresh.done_by);
  EXPECT_EQ(fresh.created_ms, 5);
}

TEST(NoteSettling, ItemIds) {
  EXPECT_TRUE(is_item_id("note:", k_note_prefix));
  EXPECT_TRUE(is_item_id("note:x", k_note_prefix));
  // One character short of the prefix. The bare prefix above passes, since nothing is required
  // after the colon.
  EXPECT_FALSE(is_item_id("note", k_note_prefix));
  EXPECT_FALSE(is_item_id("task:x", k_note_prefix));
  EXPECT_FALSE(is_item_id("Note:x", k_note_prefix));
  EXPECT_EQ(card_deleted_error().full_text(), "That card was deleted.");
}

}  // namespace
}  // namespace montaro::review
