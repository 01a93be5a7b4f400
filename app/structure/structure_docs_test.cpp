/*
 * Checks the readers and writers of series and project documents, the name rule, the activity
 * texts, the filter for a series' projects and new ids. Most tests run on plain values; only the
 * one for new ids needs an application state, because new_structure_id takes the device id from
 * the settings and the time from the state's clock.
 */
#include "app/structure/structure_docs.hpp"

#include <gtest/gtest.h>

#include "tests/support/test_state.hpp"

namespace montaro::structure {
namespace {

// One body given to both readers. The expected texts differ even for the same body, since a series
// has no "series" key and a project writes it as null when it has none.
struct ReadCase {
  const char* body;
  const char* series;   // the SeriesDoc written back, or null when unreadable
  const char* project;  // the ProjectDoc written back, or null when unreadable
};

TEST(StructureDocs, ReadingRules) {
  // The edges of created_at: -9223372036854775808 is the lowest 64-bit value and reads exactly,
  // while 9223372036854775808 is one above the highest and is refused. 1e3 is refused too,
  // although its value is whole. A key given twice is refused even when it is unknown, like
  // "extra".
  const ReadCase cases[] = {
      {R"({"name":"Ep 12","series":"7-1","completed":true,"created_at":-5})",
       R"({"name":"Ep 12","completed":true,"created_at":-5})",
       R"({"name":"Ep 12","series":"7-1","completed":true,"created_at":-5})"},
      {R"({"name":"Only"})", R"({"name":"Only","completed":false,"created_at":0})",
       R"({"name":"Only","series":null,"completed":false,"created_at":0})"},
      {R"({"name":"a","series":null})", R"({"name":"a","completed":false,"created_at":0})",
       R"({"name":"a","series":null,"completed":false,"created_at":0})"},
      {R"( {"archived":true,"name":"Old"} )"
       "\n\t",
       R"({"name":"Old","completed":true,"created_at":0})",
       R"({"name":"Old","series":null,"completed":true,"created_at":0})"},
      {R"({"name":"x","s":"t","a":[1,{"b":2}],"o":{"c":null}})",
       R"({"name":"x","completed":false,"created_at":0})",
       R"({"name":"x","series":null,"completed":false,"created_at":0})"},
      {R"({"name":"big","created_at":-9223372036854775808})",
       R"({"name":"big","completed":false,"created_at":-9223372036854775808})",
       R"({"name":"big","series":null,"completed":false,"created_at":-9223372036854775808})"},
      // Unreadable as both.
      {R"({"series":null})", nullptr, nullptr},
      {R"({"name":"a","completed":true,"archived":false})", nullptr, nullptr},
      {R"({"name":"a","archived":true,"archived":true})", nullptr, nullptr},
      {R"({"name":"a","name":"b"})", nullptr, nullptr},
      {R"({"name":"a","extra":1,"extra":2})", nullptr, nullptr},
      {R"({"name":null})", nullptr, nullptr},
      {R"({"name":"a","completed":null})", nullptr, nullptr},
      {R"({"name":"a","created_at":null})", nullptr, nullptr},
      {R"({"name":"a","created_at":1.5})", nullptr, nullptr},
      {R"({"name":"a","created_at":1e3})", nullptr, nullptr},
      {R"({"name":"a","created_at":9223372036854775808})", nullptr, nullptr},
      {R"(["a",null,false,0])", nullptr, nullptr},
      {R"({"name":"a"} x)", nullptr, nullptr},
      {R"({"name":"a"}{})", nullptr, nullptr},
      {"", nullptr, nullptr},
      {"null", nullptr, nullptr},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.body);
    auto series = parse_series_doc(c.body);
    // Writing the record back checks the parsed values, the defaults and the key order in one
    // comparison. Both sides use "unreadable" for a refused body.
    EXPECT_EQ(series ? write_series_doc(*series) : std::string("unreadable"),
              c.series ? c.series : "unreadable");
    auto project = parse_project_doc(c.body);
    EXPECT_EQ(project ? write_project_doc(*project) : std::string("unreadable"),
              c.project ? c.project : "unreadable");
  }
  // A project names its series; a series body has no such key and skips it.
  auto series = parse_series_doc(R"({"name":"S","series":5})");
  // The number 5 does no harm here because the key is unknown to a series; a project needs a
  // string or null there.
  ASSERT_TRUE(series);
  EXPECT_FALSE(parse_project_doc(R"({"name":"S","series":5})"));
}

TEST(StructureDocs, ErrorsAreTheReadersTextWithThePlace) {
  EXPECT_EQ(
      parse_project_doc("{\n\"name\":\"a\",\n\"completed\":true,\"archived\":true}").error().text(),
      "duplicate field `completed` at line 3 column 27");
  EXPECT_EQ(parse_series_doc("").error().text(), "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(parse_series_doc(R"({"completed":true})").error().text(),
            "missing field `name` at line 1 column 18");
}

TEST(StructureDocs, NameRule) {
  // One code point in two bytes, so the 80 of them below make 160 bytes and pass, while one more
  // is refused.
  const std::string e_acute = "\xC3\xA9";
  std::string eighty;
  for (int i = 0; i < 80; ++i) eighty += e_acute;
  struct {
    std::string name;
    // White space is trimmed at the ends only: the ideographic space inside "Ep 12" stays. Names
    // of exactly 80 characters pass, even with blanks around them, because the length is taken
    // after trimming.
    std::string result;  // the trimmed name, or the refusal
  } cases[] = {
      {"  Ep 12\t", "Ep 12"},
      {"\xC2\xA0"
       "Ep\xE3\x80\x80"
       "12\xE2\x80\xA8",
       "Ep\xE3\x80\x80"
       "12"},
      {"\xC2\x85\xE1\x9A\x80\xE2\x80\x8A\xE2\x80\xAF\xE2\x81\x9Fx\v\f\r\n", "x"},
      // A zero-width space is no white space, so it stays.
      {"\xE2\x80\x8B"
       "a",
       "\xE2\x80\x8B"
       "a"},
      {"", "Give it a name."},
      {" \t\xC2\xA0\xE3\x80\x80 ", "Give it a name."},
      {std::string(80, 'a'), std::string(80, 'a')},
      {std::string(81, 'a'), "That name is too long (80 characters at most)."},
      {" " + eighty + " ", eighty},
      {eighty + e_acute, "That name is too long (80 characters at most)."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto checked = check_item_name(c.name);
    EXPECT_EQ(checked ? *checked : base::error_text(checked.error()), c.result);
  }
}

TEST(StructureDocs, ChangeText) {
  EXPECT_EQ(change_text("Ep", std::string("Ep"), true), "Ep: marked complete");
  EXPECT_EQ(change_text("Ep", std::string("Ep 2"), false), "Ep: renamed to Ep 2");
  EXPECT_EQ(change_text("Ep", std::nullopt, false), "Ep: marked not complete");
  EXPECT_EQ(change_text("Ep", std::nullopt, std::nullopt), "Ep");
  EXPECT_EQ(change_text("Ep", std::string("Ep"), std::nullopt), "Ep");
}

// Sets just the id and body, the two fields project_docs looks at.
server::Doc doc(std::string id, std::string body) {
  server::Doc d;
  d.id = std::move(id);
  d.body = std::move(body);
  return d;
}

TEST(StructureDocs, ProjectsOfASeries) {
  const std::vector<server::Doc> docs = {
      doc("project:b", R"({"name":"B","series":"s1"})"),
      doc("project:x", ""),  // could not be opened here
      doc("project:y", "not json"),
      doc("project:o", R"({"name":"Other","series":"s2"})"),
      doc("project:n", R"({"name":"None","series":null})"),
      doc("projects:z", R"({"name":"Look-alike","series":"s1"})"),
      doc("series:s1", R"({"name":"S1"})"),
      doc("project:a", R"({"name":"A","series":"s1"})"),
  };
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // "b" comes before "a" because the list's order is kept, not sorted. The prefix test includes
  // the colon, so "projects:z" does not match, and series ids compare by case, so "S1" finds
  // nothing.
  EXPECT_EQ(project_docs(docs, "s1"), (Pairs{{"b", "B"}, {"a", "A"}}));
  EXPECT_EQ(project_docs(docs, "s3"), Pairs{});
  EXPECT_EQ(project_docs(docs, "S1"), Pairs{});
}

TEST(StructureDocs, NewIds) {
  using namespace std::chrono;
  const system_clock::time_point at{nanoseconds(1'765'000'000'123'456'789)};
  EXPECT_EQ(structure_id(std::string("42"), at), "42-1765000000123456789");
  EXPECT_EQ(structure_id(std::nullopt, system_clock::time_point{}), "0-0");
  // Five seconds before 1970 gives 0, the same as the epoch itself.
  EXPECT_EQ(structure_id(std::nullopt, system_clock::time_point{} - seconds(5)), "0-0");

  test::TestState t;
  EXPECT_TRUE(new_structure_id(*t.state).starts_with("0-"));
  t.set("server_device_id", "7");
  const std::string first = new_structure_id(*t.state);
  EXPECT_TRUE(first.starts_with("7-")) << first;
  // The sample has 21 characters, so the id needs at least 21: "7-" and 19 digits. A time in
  // micro- or milliseconds would be too short.
  EXPECT_GT(first.size(), std::string("7-1765000000000000000").size() - 1);
}

}  // namespace
}  // namespace montaro::structure
