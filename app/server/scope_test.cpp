/*
 * Pins down how a Scope is read from JSON, including the exact wording of each refusal. The table
 * tests send a text through read_argument, which parses it, reads a Scope and turns the outcome
 * into one string, so good and bad inputs share a table. The last two tests cover a scope as an
 * optional argument of a command and reading directly from text. A changed error text, tag or
 * order of checks shows up here as a differing string.
 */
#include <gtest/gtest.h>

#include <string>

#include "app/server/scope.hpp"
#include "json/parse.hpp"

namespace montaro::server {
namespace {

// A short description of a read scope, or the reader's message.
std::string describe(const json::ReadResult<Scope>& got) {
  // The message alone is compared; where in the input the error lies is left out.
  if (!got.ok()) return got.error().message;
  // One overload for each alternative and no catch-all, so a new alternative of Scope does not
  // compile here until it gets its own description.
  struct {
    std::string operator()(const Scope::All&) const { return "all"; }
    std::string operator()(const Scope::Workspace& s) const {
      return "workspace " + std::to_string(s.workspace.value);
    }
    std::string operator()(const Scope::Library& s) const {
      return "library " + std::to_string(s.workspace.value);
    }
    std::string operator()(const Scope::Artifacts& s) const {
      return "artifacts " + std::to_string(s.workspace.value);
    }
    std::string operator()(const Scope::Series& s) const {
      // The quotes make an empty id visible: it reads as series 7 ''.
      return "series " + std::to_string(s.workspace.value) + " '" + s.id + "'";
    }
    std::string operator()(const Scope::Project& s) const {
      return "project " + std::to_string(s.workspace.value) + " '" + s.id + "'";
    }
  } visitor;
  return std::visit(visitor, got->value);
}

std::string read_argument(const char* text) {
  auto parsed = json::parse(text);
  // The prefix keeps a typing mistake in a test's JSON apart from a refusal by the Scope reader.
  if (!parsed.ok()) return "unparsable: " + parsed.error().text();
  return describe(json::read_value<Scope>(*parsed));
}

// The end of the unknown-variant message, which names the tags in the order of the reader's table.
// A new tag has to be added here too.
constexpr const char* k_unknown_tail =
    "expected one of `all`, `workspace`, `library`, `artifacts`, `series`, `project`";

// Covers keys in different orders, extra keys, missing and duplicate ones, and values of the wrong
// type. The workspace id is a signed 64-bit integer: 9223372036854775807 still reads, one more is
// an invalid value, and 7.0 is refused although it is a whole number. An empty id is accepted, a
// null one is not.
TEST(Scope, ReadsEveryVariantFromTheTaggedObject) {
  struct {
    const char* input;
    std::string result;
  } cases[] = {
      {R"({"kind":"all"})", "all"},
      {R"({"kind":"all","workspace":"x","id":[1],"more":{"a":null}})", "all"},
      {R"({"kind":"workspace","workspace":7})", "workspace 7"},
      {R"({"workspace":7,"kind":"workspace"})", "workspace 7"},
      {R"({"kind":"workspace","workspace":7,"id":"dropped"})", "workspace 7"},
      {R"({"kind":"library","workspace":-3})", "library -3"},
      {R"({"kind":"artifacts","workspace":9223372036854775807})", "artifacts 9223372036854775807"},
      {R"({"kind":"series","workspace":7,"id":""})", "series 7 ''"},
      {R"({"id":"p1","workspace":7,"kind":"project"})", "project 7 'p1'"},
      // Tags are compared exactly.
      {R"({"kind":"Series","workspace":7,"id":"s"})",
       std::string("unknown variant `Series`, ") + k_unknown_tail},
      {R"({"kind":" all"})", std::string("unknown variant ` all`, ") + k_unknown_tail},
      {R"({"kind":"series","workspace":7})", "missing field `id`"},
      {R"({"kind":"project","id":"p"})", "missing field `workspace`"},
      {R"({"kind":"workspace"})", "missing field `workspace`"},
      {R"({"kind":"workspace","workspace":7.0})",
       "invalid type: floating point `7.0`, expected i64"},
      {R"({"kind":"workspace","workspace":"7"})", R"(invalid type: string "7", expected i64)"},
      {R"({"kind":"workspace","workspace":null})", "invalid type: null, expected i64"},
      {R"({"kind":"workspace","workspace":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"kind":"series","workspace":7,"id":5})", "invalid type: integer `5`, expected a string"},
      {R"({"kind":"series","workspace":7,"id":null})", "invalid type: null, expected a string"},
      {R"({"workspace":7})", "missing field `kind`"},
      {R"({})", "missing field `kind`"},
      {R"({"kind":3})", "invalid type: integer `3`, expected variant identifier"},
      {R"({"kind":null,"workspace":1})", "invalid type: null, expected variant identifier"},
      {R"({"kind":"all","kind":"all"})", "duplicate field `kind`"},
      {R"({"kind":"workspace","workspace":1,"workspace":2})", "duplicate field `workspace`"},
      // The tag is looked at before the fields.
      {R"({"workspace":"x","kind":"nope"})",
       std::string("unknown variant `nope`, ") + k_unknown_tail},
      {R"("all")", R"(invalid type: string "all", expected internally tagged enum Scope)"},
      {R"(7)", "invalid type: integer `7`, expected internally tagged enum Scope"},
      {R"(true)", "invalid type: boolean `true`, expected internally tagged enum Scope"},
      {R"(null)", "invalid type: null, expected internally tagged enum Scope"},
  };
  for (const auto& c : cases) {
    // Adds the input to a failure's output, since the line number is the same for the whole table.
    SCOPED_TRACE(c.input);
    EXPECT_EQ(read_argument(c.input), c.result);
  }
}

// Two different length errors appear here. Too few values are reported by the fields' codec, which
// names the struct variant, as for ["series",7]. Too many are reported by the scope reader itself
// as elements in sequence, as for ["project",7,"p","x"] with 3 against 2. In both, the tag is not
// counted.
TEST(Scope, ReadsTheArrayFormOfTagThenFields) {
  struct {
    const char* input;
    std::string result;
  } cases[] = {
      {R"(["all"])", "all"},
      {R"(["all",1])", "invalid length 1, expected 0 elements in sequence"},
      {R"([])", "missing field `kind`"},
      {R"([1])", "invalid type: integer `1`, expected variant identifier"},
      {R"(["bogus",1])", std::string("unknown variant `bogus`, ") + k_unknown_tail},
      {R"(["workspace",7])", "workspace 7"},
      {R"(["library",-1])", "library -1"},
      {R"(["artifacts",2])", "artifacts 2"},
      {R"(["workspace"])",
       "invalid length 0, expected struct variant Scope::Workspace with 1 element"},
      {R"(["artifacts"])",
       "invalid length 0, expected struct variant Scope::Artifacts with 1 element"},
      {R"(["workspace",7,8])", "invalid length 2, expected 1 element in sequence"},
      {R"(["series",7,"s1"])", "series 7 's1'"},
      {R"(["project",7,""])", "project 7 ''"},
      {R"(["series",7])",
       "invalid length 1, expected struct variant Scope::Series with 2 elements"},
      {R"(["project"])",
       "invalid length 0, expected struct variant Scope::Project with 2 elements"},
      {R"(["project",7,"p","x"])", "invalid length 3, expected 2 elements in sequence"},
      // A bad field is named before the length.
      {R"(["series","7","s","x"])", R"(invalid type: string "7", expected i64)"},
      {R"(["series",7.5,"s"])", "invalid type: floating point `7.5`, expected i64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(read_argument(c.input), c.result);
  }
}

// The arguments of a command that takes a scope.
struct FeedArgs {
  std::optional<Scope> scope;
};
// Lets the record reader find the fields of FeedArgs, so the test goes through the same
// optional-field handling as a real argument record.
constexpr auto json_record(const FeedArgs*) {
  return json::record<FeedArgs>("FeedArgs", json::field("scope", &FeedArgs::scope));
}

// An absent key and an explicit null both leave the optional empty. A scope that is present but
// wrong must fail the whole record instead of passing as no scope.
TEST(Scope, NullOrNoScopeIsNoScope) {
  for (const char* text : {R"({})", R"({"scope":null})"}) {
    SCOPED_TRACE(text);
    auto args = json::read_value<FeedArgs>(*json::parse(text));
    // Stops the test here, because the next line looks into the result.
    ASSERT_TRUE(args.ok()) << args.error().message;
    EXPECT_FALSE(args->scope.has_value());
  }
  auto args = json::read_value<FeedArgs>(
      *json::parse(R"({"scope":{"kind":"series","workspace":7,"id":"s"}})"));
  ASSERT_TRUE(args.ok());
  EXPECT_EQ(args->scope, (Scope{Scope::Series{WorkspaceId{7}, "s"}}));
  auto bad = json::read_value<FeedArgs>(*json::parse(R"({"scope":{"kind":"All"}})"));
  ASSERT_FALSE(bad.ok());
  // The nested reader's message comes through the enclosing record unchanged.
  EXPECT_EQ(bad.error().message, std::string("unknown variant `All`, ") + k_unknown_tail);
}

// Goes from text to Scope in one call, with spaces around the object and the tag between the
// fields, and expects the same result as parsing first.
TEST(Scope, ReadsTheSameFromText) {
  auto got = json::read_text<Scope>(R"( {"id":"p","kind":"project","workspace":3} )");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, (Scope{Scope::Project{WorkspaceId{3}, "p"}}));
  auto bad = json::read_text<Scope>(R"({"kind":"series","workspace":7})");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().message, "missing field `id`");
  // Here the error must also say where in the text it lies, even for a field that is not there.
  EXPECT_TRUE(bad.error().position.has_value());
}

}  // namespace
}  // namespace montaro::server
