/*
 * Pins the JSON form of notes and cards in both directions. The writers are compared with golden
 * files, and the readers mostly by writing the parsed record again and comparing the texts, which
 * covers the fields in one go. The id is the one field that does not survive the trip: it is
 * written but never read. The remaining tests cover escapes, number limits, the array form and
 * very large bodies. Several helpers cut values out of the text by the key that follows, so they
 * depend on the declared field order.
 */
#include "app/review/workflow/note_docs.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <limits>

#include "tests/support/test_support.hpp"

namespace montaro::review {
namespace {

// The files are found from the source folder, whatever directory the test is started in.
std::string golden(const char* name) {
  return test::read_file(std::filesystem::path(MONTARO_SOURCE_DIR) / "app/review/workflow/testdata" /
                         name);
}

// Fills every field, with values that are easy to lose: the largest unsigned time, a negative
// creation time, an empty `done_by` that must not turn into none, and a text with quotes, control
// characters, a backslash and a two-byte character.
Note reply_note() {
  Note note;
  note.id = "note:42-1700000000000000000-3";
  note.project = "p-1";
  note.doc_id = "share:42:9";
  note.path = "Day 1/A001.mov";
  note.name = "A001.mov";
  note.blake3 = "af13";
  note.at_ms = std::numeric_limits<std::uint64_t>::max();
  note.text = "Cut \"here\"\n\tthen \x01 \xc3\xa9 / \\";
  note.color = "Red";
  note.kind = "flag";
  note.done = true;
  note.done_by = "";
  note.author = "ann@example.com";
  note.created_ms = -5;
  note.url = "https://example.com/c?x=1&y=2";
  return note;
}

// A note as it is stored, without an id; project, moment, `done_by` and url are none. With the id
// empty it can be compared whole with what the reader returns.
Note stored_note() {
  Note note;
  note.doc_id = "share:1:2";
  note.path = "a.wav";
  note.name = "a.wav";
  note.text = "hi";
  note.color = "Blue";
  note.kind = "note";
  note.created_ms = 1'700'000'000'000;
  return note;
}

// Project is the one field left at its default. The order needs a fraction, and the creation time
// is the largest signed value.
Task reply_task() {
  Task task;
  task.id = "task:42-5-0";
  task.title = "Grade reel 2";
  task.status = "doing";
  task.assignee = "bo@example.com";
  task.note = "note:42-1-1";
  task.order = 2.5;
  task.author = "ann@example.com";
  task.created_ms = std::numeric_limits<std::int64_t>::max();
  return task;
}

// Cards have no counterpart of note_to_json, so the text is collected in an empty buffer.
std::string task_text(const Task& task) {
  std::string out;
  write_task(task, out);
  return out;
}

TEST(NoteDocs, WritersGiveTheGoldenTexts) {
  EXPECT_EQ(note_to_json(reply_note()), golden("note_reply.json"));
  // Absent project and moment are still written, as null.
  EXPECT_EQ(note_to_json(stored_note()), golden("note_stored.json"));
  EXPECT_EQ(note_to_json(Note{}), golden("note_defaults.json"));
  EXPECT_EQ(task_text(reply_task()), golden("task_reply.json"));
  EXPECT_EQ(task_text(Task{}), golden("task_defaults.json"));

  // Both writers append to what the buffer holds.
  std::string buffer = "[";
  // The bracket and the comma must still be there afterwards, which shows that the writers neither
  // clear the buffer nor add separators.
  write_note(stored_note(), buffer);
  buffer += ",";
  write_task(reply_task(), buffer);
  EXPECT_EQ(buffer, "[" + golden("note_stored.json") + "," + golden("task_reply.json"));
}

TEST(NoteDocs, GoldenTextsReadBackWithoutTheirId) {
  Note note = reply_note();
  auto read = parse_note(golden("note_reply.json"));
  ASSERT_TRUE(read.ok()) << read.error().text();
  EXPECT_EQ(read->id, "");
  // The reader leaves the id empty, so it is put back before the records are compared whole.
  read->id = note.id;
  EXPECT_EQ(*read, note);

  auto stored = parse_note(golden("note_stored.json"));
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(*stored, stored_note());

  Task task = reply_task();
  auto card = parse_task(golden("task_reply.json"));
  ASSERT_TRUE(card.ok()) << card.error().text();
  EXPECT_EQ(card->id, "");
  card->id = task.id;
  EXPECT_EQ(*card, task);
}

TEST(NoteDocs, TextEscapes) {
  struct {
    const char* text;
    const char* written;
  } cases[] = {
      {"a\nb\tc\x01 \xc3\xa9", R"("a\nb\tc\u0001 é")"},
      {"\b\f\r", R"("\b\f\r")"},
      {"\x1f\x0b\x7f", "\"\\u001f\\u000b\x7f\""},
      {"\"q\" \\ /", R"("\"q\" \\ /")"},
      {"\xe2\x80\xa8 \xf0\x9f\x98\x80", "\"\xe2\x80\xa8 \xf0\x9f\x98\x80\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Note note;
    note.text = c.text;
    const std::string out = note_to_json(note);
    const std::string key = "\"text\":";
    // The value runs from behind its key to the next key, "color". The quotes around it belong to
    // the cut, so the expected texts carry them too.
    const auto at = out.find(key) + key.size();
    EXPECT_EQ(out.substr(at, out.find(",\"color\"") - at), c.written);
    auto back = parse_note(out);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(back->text, c.text);
  }
}

TEST(NoteDocs, OrderIsTheShortestRoundTripDecimal) {
  // Whole numbers keep ".0", and 0.1 is written as 0.1, not with the digits of its exact binary
  // value. NaN and the infinities have no JSON number and become null.
  struct {
    double order;
    const char* written;
  } cases[] = {
      {0.0, "0.0"},
      {1.0, "1.0"},
      {2.0, "2.0"},
      {2.5, "2.5"},
      {0.1, "0.1"},
      {-3.0, "-3.0"},
      {1.0 / 3.0, "0.3333333333333333"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    Task task;
    task.order = c.order;
    const std::string out = task_text(task);
    const std::string key = "\"order\":";
    const auto at = out.find(key) + key.size();
    EXPECT_EQ(out.substr(at, out.find(",\"author\"") - at), c.written);
    // Only finite orders are read back, because the reader refuses null for `order`.
    if (std::isfinite(c.order)) {
      auto back = parse_task(out);
      ASSERT_TRUE(back.ok());
      EXPECT_EQ(back->order, c.order);
    }
  }
}

// Both members are plain pointers, so a string whose c_str() is put in a row must live until the
// check is done.
struct ReadCase {
  const char* body;
  // The record as the writer gives it back, or "error" when the body is refused.
  const char* result;
};

// `parse` returns a std::string, so the comparison is by content and not by pointer.
template <class Parse>
void check_reads(const std::vector<ReadCase>& cases, Parse parse) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(parse(c.body), c.result);
  }
}

// Writing the record again compares its fields at once, and also shows that an id in the body was
// dropped, since the id comes out empty.
std::string read_note_back(std::string_view body) {
  auto note = parse_note(body);
  return note ? note_to_json(*note) : "error";
}

std::string read_task_back(std::string_view body) {
  auto task = parse_task(body);
  return task ? task_text(*task) : "error";
}

// The note with every default but the given values, as the writer writes it.
std::string note_with(const std::vector<std::pair<std::string, std::string>>& values) {
  std::string out = golden("note_defaults.json");
  for (const auto& [name, value] : values) {
    const std::string key = "\"" + name + "\":";
    const auto at = out.find(key) + key.size();
    // The default values hold no comma or brace, so the first one behind the key ends the value.
    // For atMs, `"atMs":null,` becomes `"atMs":0,`; url is the last key and ends at the brace.
    const auto end = out.find_first_of(",}", at);
    out.replace(at, end - at, value);
  }
  return out;
}

TEST(NoteDocs, NoteReadingRules) {
  // The rows below point into this string, so it has to outlive the call.
  const std::string defaults = golden("note_defaults.json");
  // Null is accepted only where the field is optional: doneBy, url and atMs take it, done and text
  // refuse it. Whole-number fields refuse a fraction or an exponent even when the value is whole,
  // as in 1500.0 and 1e3. 18446744073709551616 is one more than the largest atMs, and the two
  // createdMs limits are each passed by one. A key given twice is refused even when it is unknown
  // or is the id, and half of a surrogate pair refuses the body.
  check_reads(
      {
          {"{}", defaults.c_str()},
          {" \t\r\n{} \t\r\n", defaults.c_str()},
          // The body's id is never read, whatever it holds.
          {R"({"id":"note:7-1-0"})", defaults.c_str()},
          {R"({"id":{"deep":[1,{"x":null}]}})", defaults.c_str()},
          {R"({"done":null})", "error"},
          {R"({"text":null})", "error"},
          {R"({"done":"true"})", "error"},
          {R"({"project":5})", "error"},
          {R"({"doneBy":null,"url":null})", defaults.c_str()},
          {R"({"atMs":null})", defaults.c_str()},
          {R"({"atMs":1500.0})", "error"},
          {R"({"atMs":1e3})", "error"},
          {R"({"atMs":-1})", "error"},
          {R"({"atMs":18446744073709551616})", "error"},
          {R"({"createdMs":2.5})", "error"},
          {R"({"createdMs":9223372036854775808})", "error"},
          {R"({"createdMs":-9223372036854775809})", "error"},
          // Keys match exactly: another letter case is an unknown key, skipped.
          {R"({"Text":"a","DONE":true})", defaults.c_str()},
          {R"({"x":{"a":[1,{"b":null}]},"y":[[]],"z":"s"})", defaults.c_str()},
          {R"({"text":"a","text":"b"})", "error"},
          {R"({"x":1,"x":1})", "error"},
          {R"({"id":"a","id":"b"})", "error"},
          {"{} x", "error"},
          {"{}}", "error"},
          {"{}{}", "error"},
          {R"({"text":"\ud800"})", "error"},
          {R"({"text":"a\udc00"})", "error"},
          {"", "error"},
          {"   ", "error"},
          {"null", "error"},
          {"\"note\"", "error"},
          {"5", "error"},
          {"<html>", "error"},
          {"[]", defaults.c_str()},
          // Fifteen elements: one more than a note has fields to read.
          {R"([null,"share:1","p","n","",null,"","","",false,null,"",0,null,1])", "error"},
      },
      read_note_back);

  // The counterparts that are accepted: the outermost values that still fit, and -0, which reads
  // as 0 although atMs is unsigned. "Text" next to "text" is no duplicate, since keys differ by
  // case. An array that ends early fills the first fields, here project and docId, and leaves the
  // rest at their defaults.
  struct {
    const char* body;
    std::vector<std::pair<std::string, std::string>> values;
  } read_values[] = {
      {R"({"atMs":18446744073709551615})", {{"atMs", "18446744073709551615"}}},
      {R"({"atMs":0})", {{"atMs", "0"}}},
      {R"({"atMs":-0})", {{"atMs", "0"}}},
      {R"({"createdMs":-5})", {{"createdMs", "-5"}}},
      {R"({"createdMs":-9223372036854775808})", {{"createdMs", "-9223372036854775808"}}},
      {R"({"createdMs":9223372036854775807})", {{"createdMs", "9223372036854775807"}}},
      {R"({"doneBy":"","done":true})", {{"done", "true"}, {"doneBy", R"("")"}}},
      {R"({"text":"\u00e9\ud83d\ude00\/"})", {{"text", "\"\xc3\xa9\xf0\x9f\x98\x80/\""}}},
      {R"({"Text":"x","text":"y"})", {{"text", R"("y")"}}},
      {R"(["library","share:1"])", {{"project", R"("library")"}, {"docId", R"("share:1")"}}},
  };
  for (const auto& c : read_values) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(read_note_back(c.body), note_with(c.values));
  }
}

TEST(NoteDocs, ArrayFormFollowsTheFieldOrderWithoutId) {
  // Fourteen values for fifteen fields: the id has no place in the array, so the first value is
  // the project.
  auto note = parse_note(
      R"(["p1","share:1","a/b.mov","b.mov","ff",1500,"t","Red","flag",true,"x@y.z","a@b.c",-5,"https://c"])");
  ASSERT_TRUE(note.ok()) << note.error().text();
  EXPECT_EQ(note->id, "");
  EXPECT_EQ(note->project, "p1");
  EXPECT_EQ(note->doc_id, "share:1");
  EXPECT_EQ(note->at_ms, 1500u);
  EXPECT_EQ(note->kind, "flag");
  EXPECT_EQ(note->done_by, "x@y.z");
  EXPECT_EQ(note->created_ms, -5);
  EXPECT_EQ(note->url, "https://c");
  // One element beyond the last field.
  EXPECT_FALSE(parse_note(
      R"(["p1","share:1","a/b.mov","b.mov","ff",1500,"t","Red","flag",true,"x@y.z","a@b.c",-5,"https://c",0])"));
  // A wrong type in its place refuses the body like the object form.
  EXPECT_FALSE(parse_note(R"([null,"share:1","a","b","",-1])"));

  // Eight values for a card's nine fields, again without the id. The whole number 3 is taken for
  // `order` and reads as 3.0.
  auto task = parse_task(R"([null,"Cut","todo","bo@x.y","note:1",3,"a@b.c",7])");
  ASSERT_TRUE(task.ok()) << task.error().text();
  EXPECT_EQ(task->title, "Cut");
  EXPECT_EQ(task->note, "note:1");
  EXPECT_EQ(task->order, 3.0);
  EXPECT_EQ(task->created_ms, 7);
  // The ninth element is refused although it is null.
  EXPECT_FALSE(parse_task(R"([null,"Cut","todo","bo@x.y","note:1",3,"a@b.c",7,null])"));
}

TEST(NoteDocs, TaskReadingRules) {
  const std::string defaults = golden("task_defaults.json");
  // The expected texts come from the writer here, which the golden files pin on their own, so
  // these cases test only the reading.
  const std::string three = [&] {
    Task t;
    t.order = 3.0;
    return task_text(t);
  }();
  const std::string half = [&] {
    Task t;
    // -0.5 is what the row with -5e-1 must give.
    t.order = -0.5;
    t.status = "done";
    return task_text(t);
  }();
  // Unlike the whole-number fields, `order` takes 3, 3.0 and an exponent alike. 1e400 is beyond
  // what a double holds and is refused instead of becoming infinity. "Order" is an unknown key and
  // leaves the default.
  check_reads(
      {
          {"{}", defaults.c_str()},
          {R"({"id":"task:1","note":null,"assignee":null})", defaults.c_str()},
          {R"({"order":3})", three.c_str()},
          {R"({"order":3.0})", three.c_str()},
          {R"({"order":-5e-1,"status":"done"})", half.c_str()},
          {R"({"order":null})", "error"},
          {R"({"order":"1"})", "error"},
          {R"({"order":1e400})", "error"},
          {R"({"title":null})", "error"},
          {R"({"status":1})", "error"},
          {R"({"createdMs":1.0})", "error"},
          {R"({"order":1,"order":2})", "error"},
          {R"({"Order":9})", defaults.c_str()},
          {"{} ,", "error"},
          {"[]", defaults.c_str()},
          {"", "error"},
          {"true", "error"},
      },
      read_task_back);
}

// Bodies as a broken or hostile writer leaves them: refused or read whole, never half.
TEST(NoteDocs, LargeBodies) {
  // Five mebibytes in one string: a long text alone is no reason to refuse a body.
  std::string huge_text(5 * 1024 * 1024, 'a');
  auto note = parse_note(R"({"text":")" + huge_text + R"("})");
  ASSERT_TRUE(note.ok());
  EXPECT_EQ(note->text.size(), huge_text.size());

  // A million elements, the first ones good values of a note's fields: refused for the rest.
  std::string many = R"([null,"","","","",null,"","","",false,null,"",0,null)";
  // Counting starts at 14 because the text already holds that many values, which makes the array
  // exactly a million long.
  for (int i = 14; i < 1'000'000; ++i) many += ",null";
  many += "]";
  auto refused = parse_note(many);
  ASSERT_FALSE(refused.ok());
  // The message shows that the refusal is for the surplus elements and not for one of the fourteen
  // values before them.
  EXPECT_EQ(refused.error().message, "trailing characters");
  std::string many_cards = R"([null,"","",null,null,0,"",0)";
  // The same with a card, whose eight readable values come first.
  for (int i = 8; i < 1'000'000; ++i) many_cards += ",null";
  many_cards += "]";
  auto refused_card = parse_task(many_cards);
  ASSERT_FALSE(refused_card.ok());
  EXPECT_EQ(refused_card.error().message, "trailing characters");

  // Nesting inside a skipped value still has its limit.
  EXPECT_FALSE(parse_note(R"({"x":)" + std::string(10'000, '[') + std::string(10'000, ']') + "}"));
}

}  // namespace
}  // namespace montaro::review
