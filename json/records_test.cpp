/*
 * Checks the JSON record reader and writer on small sample types, where a json_record or json_enum
 * overload ties keys and names to members. A case holds an input and one expected string, either
 * the value written back or the error message, so one comparison covers reading, writing and
 * failing. check_cases takes one of two paths: read_text straight from the text, or parse to a
 * Value and then read_value. The paths word some errors differently, and read_value errors carry
 * no position, so cases are grouped by path. The Parse tests aim at the parser itself: bad syntax,
 * number kinds, nesting and the limit on values.
 */
#include <gtest/gtest.h>

#include "base/echo.hpp"
#include "json/records.hpp"

namespace montaro::json::sample {

enum class Role { owner, editor };
// The strings are what the reader matches, case included, so "Owner" is refused. Their order here
// is the order in which the unknown-variant message lists them.
constexpr auto json_enum(const Role*) {
  return enumeration<Role>(variant("owner", Role::owner), variant("editor", Role::editor));
}

struct User {
  std::int64_t id = 0;
  std::string email;
  std::optional<std::string> name;
  std::optional<std::string> avatar;
};
// Field order matters twice: keys are written in this order whatever order they came in, and the
// array form assigns by position, so [1,"a@b","Ann"] fills id, email and name.
constexpr auto json_record(const User*) {
  // The two defaulted fields let an array end early, after email. skip_if_none drops their keys on
  // writing; without it a none comes out as null, as it does for Doc.
  return record<User>("User", field("id", &User::id), field("email", &User::email),
                      field("name", &User::name).defaulted().skip_if_none(),
                      field("avatar", &User::avatar).defaulted().skip_if_none());
}

struct PermRole {
  std::int64_t id = 0;
  std::string name;
  // The member's type sets the accepted range: 4294967295 is read, while 4294967296 and -1 are
  // errors and do not wrap.
  std::uint32_t perms = 0;
};
constexpr auto json_record(const PermRole*) {
  return record<PermRole>("PermRole", field("id", &PermRole::id), field("name", &PermRole::name),
                          field("perms", &PermRole::perms));
}

struct Workspace {
  std::int64_t id = 0;
  std::string name;
  Role role = Role::owner;
  std::string owner_email;
};
// owner_email is defaulted but not optional. A missing key leaves it "", a null is a type error,
// and the empty string is still written back.
constexpr auto json_record(const Workspace*) {
  return record<Workspace>("Workspace", field("id", &Workspace::id),
                           field("name", &Workspace::name), field("role", &Workspace::role),
                           field("owner_email", &Workspace::owner_email).defaulted());
}

// An optional field that is not defaulted: absent from an object it is none, but the array form
// must still carry it.
struct Doc {
  std::string id;
  std::optional<std::string> scope;
};
// With no skip_if_none, {"id":"note:1"} comes back with "scope":null, a key that the input did not
// have.
constexpr auto json_record(const Doc*) {
  return record<Doc>("Doc", field("id", &Doc::id), field("scope", &Doc::scope));
}

struct Changes {
  std::string boot;
  std::uint64_t seq = 0;
  std::vector<std::int64_t> workspaces;
  bool mine = false;
};
// Just the last field is defaulted, so the array form needs at least three elements: ["b",3,[]]
// reads with mine false, and ["b",3] is refused.
constexpr auto json_record(const Changes*) {
  return record<Changes>("Changes", field("boot", &Changes::boot), field("seq", &Changes::seq),
                         field("workspaces", &Changes::workspaces),
                         field("mine", &Changes::mine).defaulted());
}

struct Health {
  bool ok = false;
};
constexpr auto json_record(const Health*) {
  return record<Health>("Health", field("ok", &Health::ok));
}

// Both pointers are borrowed, so the strings behind them must stay alive until check_cases
// returns.
struct RecordCase {
  const char* input;
  const char* result;  // the record written back, or the reader's message
};

// T must be writable as well as readable, because a successful read is compared through to_json.
// from_text picks the path, and with it the wording of some expected messages.
template <class T>
void check_cases(const std::vector<RecordCase>& cases, bool from_text) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // Declared ahead of the branches so that both can assign to it; it starts as an error because
    // there is no value yet.
    ReadResult<T> got = base::fail(ReadError{"unparsed", std::nullopt});
    if (from_text) {
      got = read_text<T>(c.input);
    } else {
      auto parsed = parse(c.input);
      // A failed ASSERT returns from check_cases alone: later cases are skipped, but the calling
      // test carries on. It has to come before *parsed, which needs a successful parse.
      ASSERT_TRUE(parsed.ok()) << parsed.error().text();
      got = read_value<T>(*parsed);
    }
    // Compares the message without its position. Tests that care where an error lies compare
    // text() instead.
    EXPECT_EQ(got.ok() ? to_json(*got) : got.error().message, c.result);
  }
}

// A repeated known key is an error, but a repeated unknown one such as x is skipped along with its
// value. Integers must be written as integers: 1.0 and 1e2 are type errors although they are
// whole. The i64 bounds are met exactly: -9223372036854775808 reads, and 9223372036854775808, one
// above the maximum, does not.
TEST(Records, UserFieldsRequiredOptionalAndArrayForm) {
  // The length message gives the full field count even though fewer would do: [1] is told of 4
  // elements, yet [1,"a@b"] is accepted.
  check_cases<User>(
      {
          {R"({"id":1,"email":"a@b"})", R"({"id":1,"email":"a@b"})"},
          {R"({"email":"a@b","name":null,"id":1,"x":[1,{"y":2}]})", R"({"id":1,"email":"a@b"})"},
          {R"({"id":1,"email":"a@b","name":"Ann","avatar":"p"})",
           R"({"id":1,"email":"a@b","name":"Ann","avatar":"p"})"},
          {R"({"id":1})", "missing field `email`"},
          {R"({})", "missing field `id`"},
          {R"({"id":1,"email":"a","id":2})", "duplicate field `id`"},
          {R"({"id":1,"email":"a","x":1,"x":2})", R"({"id":1,"email":"a"})"},
          {R"({"id":"1","email":"a"})", R"(invalid type: string "1", expected i64)"},
          {R"({"id":1.0,"email":"a"})", "invalid type: floating point `1.0`, expected i64"},
          {R"({"id":1e2,"email":"a"})", "invalid type: floating point `100.0`, expected i64"},
          {R"({"id":9223372036854775808,"email":"a"})",
           "invalid value: integer `9223372036854775808`, expected i64"},
          {R"({"id":-9223372036854775808,"email":"a"})",
           R"({"id":-9223372036854775808,"email":"a"})"},
          {R"({"id":1,"email":null})", "invalid type: null, expected a string"},
          {R"({"id":1,"email":7})", "invalid type: integer `7`, expected a string"},
          {R"({"id":1,"email":"a","name":false})",
           "invalid type: boolean `false`, expected a string"},
          {R"({"id":1,"email":["a"]})", "invalid type: sequence, expected a string"},
          {R"({"id":1,"email":{}})", "invalid type: map, expected a string"},
          {R"("user")", R"(invalid type: string "user", expected struct User)"},
          {R"(null)", "invalid type: null, expected struct User"},
          {R"([1,"a@b"])", R"({"id":1,"email":"a@b"})"},
          {R"([1,"a@b","Ann"])", R"({"id":1,"email":"a@b","name":"Ann"})"},
          {R"([1])", "invalid length 1, expected struct User with 4 elements"},
          {R"([])", "invalid length 0, expected struct User with 4 elements"},
          // The type error of the first bad key wins over a missing field.
          {R"({"email":5})", "invalid type: integer `5`, expected a string"},
      },
      true);
}

TEST(Records, IntegerRangesAndEnums) {
  check_cases<PermRole>(
      {
          {R"({"id":1,"name":"Editor","perms":31})", R"({"id":1,"name":"Editor","perms":31})"},
          {R"({"id":1,"name":"E","perms":4294967295})",
           R"({"id":1,"name":"E","perms":4294967295})"},
          {R"({"id":1,"name":"E","perms":4294967296})",
           "invalid value: integer `4294967296`, expected u32"},
          {R"({"id":1,"name":"E","perms":-1})", "invalid value: integer `-1`, expected u32"},
          {R"({"id":1,"name":"E","perms":3.0})",
           "invalid type: floating point `3.0`, expected u32"},
          {R"([1,"E",31])", R"({"id":1,"name":"E","perms":31})"},
          {R"([1])", "invalid length 1, expected struct PermRole with 3 elements"},
      },
      true);
  check_cases<Workspace>(
      {
          {R"({"id":7,"name":"e1:x","role":"editor"})",
           R"({"id":7,"name":"e1:x","role":"editor","owner_email":""})"},
          {R"({"id":7,"name":"n","role":"Owner"})",
           "unknown variant `Owner`, expected `owner` or `editor`"},
          {R"({"id":7,"name":"n","role":"owner","owner_email":null})",
           "invalid type: null, expected a string"},
          {R"([7,"n","owner"])", R"({"id":7,"name":"n","role":"owner","owner_email":""})"},
      },
      true);
}

// A message names a long value found by its start only: messages reach replies and logs.
TEST(Records, LongValuesAreNamedByTheirStart) {
  // Has to be longer than k_echo_bytes, or nothing would be cut and the expected ellipsis would be
  // missing.
  const std::string long_text(5000, 'x');
  // The three bytes are the UTF-8 ellipsis that marks the cut. As x takes one byte, the cut falls
  // after exactly k_echo_bytes characters.
  const std::string start = std::string(base::k_echo_bytes, 'x') + "\xE2\x80\xA6";
  const std::string id = R"({"id":")" + long_text + R"(","email":"a"})";
  const std::string role = R"({"id":7,"name":"n","role":")" + long_text + R"("})";
  // The expected text is a temporary, and its c_str() holds until the end of this full expression,
  // which is after check_cases has returned. Moving the table into a variable first would leave
  // the pointer dangling.
  check_cases<User>(
      {{id.c_str(), ("invalid type: string \"" + start + "\", expected i64").c_str()}}, true);
  check_cases<Workspace>(
      {{role.c_str(), ("unknown variant `" + start + "`, expected `owner` or `editor`").c_str()}},
      true);
}

TEST(Records, DefaultedAndOptionalFieldsInArrays) {
  // A null does not stand for a default: mine may be left out, but "mine":null is a type error. Of
  // the arrays, three elements pass, two are too few, and a fifth is reported as trailing
  // characters.
  check_cases<Changes>(
      {
          {R"({"boot":"b","seq":3,"workspaces":[1,-2]})",
           R"({"boot":"b","seq":3,"workspaces":[1,-2],"mine":false})"},
          {R"({"boot":"b","seq":3,"workspaces":[],"mine":null})",
           "invalid type: null, expected a boolean"},
          {R"({"boot":"b","seq":-1,"workspaces":[]})", "invalid value: integer `-1`, expected u64"},
          {R"({"boot":"b","seq":1,"workspaces":[1.5]})",
           "invalid type: floating point `1.5`, expected i64"},
          {R"(["b",3,[]])", R"({"boot":"b","seq":3,"workspaces":[],"mine":false})"},
          {R"(["b",3])", "invalid length 2, expected struct Changes with 4 elements"},
          {R"(["b",3,[],true,1])", "trailing characters"},
      },
      true);
  // The two forms differ for scope: an object may leave it out, but an array has to spell out the
  // null.
  check_cases<Doc>(
      {
          {R"({"id":"note:1"})", R"({"id":"note:1","scope":null})"},
          {R"(["note:1"])", "invalid length 1, expected struct Doc with 2 elements"},
          {R"(["note:1",null])", R"({"id":"note:1","scope":null})"},
      },
      true);
  // A record with a single field also checks the singular "1 element" in the message.
  check_cases<Health>({{R"([true])", R"({"ok":true})"},
                       {R"([])", "invalid length 0, expected struct Health with 1 element"}},
                      true);
}

TEST(Records, ParsedValuesReadTheSameWithoutPositions) {
  // The same five-element array gives "trailing characters" when read from text. Here the array is
  // already parsed and can be counted, so the message states its length.
  check_cases<Changes>(
      {{R"(["b",3,[],true,1])", "invalid length 5, expected fewer elements in array"},
       {R"({"seq":1})", "missing field `boot`"}},
      false);
  // The message offers "string or map" because an enum can be read from its name or from an object
  // with that name as its key.
  check_cases<Workspace>(
      {{R"({"id":1,"name":"n","role":3})", "invalid type: integer `3`, expected string or map"}},
      false);
  // The text is valid JSON, so parsing succeeds and the failure is the missing email. read_value
  // gets the Value without its text, so the error must have no position.
  auto parsed = parse(R"({"id":1})");
  auto user = read_value<User>(*parsed);
  ASSERT_FALSE(user.ok());
  EXPECT_FALSE(user.error().position.has_value());
}

TEST(Records, PairsAndFixedArrays) {
  using Pair = std::pair<std::string, std::string>;
  using Rect = std::array<std::int32_t, 4>;
  // The vector of pairs has no record description, so this test loops over its own table and calls
  // read_value directly.
  struct {
    const char* input;
    const char* result;
  } cases[] = {
      {R"([["a","b"],["c","d"]])", R"([["a","b"],["c","d"]])"},
      {R"([["a"]])", "invalid length 1, expected a tuple of size 2"},
      {R"([["a","b","c"]])", "invalid length 3, expected fewer elements in array"},
      {R"([{"a":"b"}])", "invalid type: map, expected a tuple of size 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    // The parse result is dereferenced unchecked, so an input added here must be valid JSON with
    // at most the wrong shape. Too few and too many elements give different messages.
    auto got = read_value<std::vector<Pair>>(*parse(c.input));
    EXPECT_EQ(got.ok() ? to_json(*got) : got.error().message, c.result);
  }
  EXPECT_EQ(to_json(*read_value<Rect>(*parse("[1,-2,3,4]"))), "[1,-2,3,4]");
  EXPECT_EQ(read_value<Rect>(*parse("[1,2,3]")).error().message,
            "invalid length 3, expected an array of length 4");
  // Four elements satisfy the length, which leaves the range of the last one to fail: 2147483648
  // is one above the i32 maximum.
  EXPECT_EQ(read_value<Rect>(*parse("[1,2,3,2147483648]")).error().message,
            "invalid value: integer `2147483648`, expected i32");
}

// {"editor":null} means the same as "editor", and the plain string is what gets written back. The
// value under the key must be null, and the object must have exactly one key.
TEST(Records, EnumsReadFromTheirSingleKeyObject) {
  check_cases<Workspace>(
      {
          {R"({"id":7,"name":"n","role":{"editor":null}})",
           R"({"id":7,"name":"n","role":"editor","owner_email":""})"},
          {R"({"id":7,"name":"n","role":{"boss":null}})",
           "unknown variant `boss`, expected `owner` or `editor`"},
          {R"({"id":7,"name":"n","role":{"owner":1}})", "invalid type: integer `1`, expected unit"},
          {R"({"id":7,"name":"n","role":{}})", "expected value"},
          {R"({"id":7,"name":"n","role":{"owner":null,"editor":null}})", "expected value"},
      },
      true);
  // From text, an empty object and one with two keys both give "expected value"; from a parsed
  // Value the message states the single-key rule instead.
  check_cases<Workspace>(
      {
          {R"({"id":7,"name":"n","role":{"owner":null}})",
           R"({"id":7,"name":"n","role":"owner","owner_email":""})"},
          {R"({"id":7,"name":"n","role":{}})",
           "invalid value: map, expected map with a single key"},
          {R"({"id":7,"name":"n","role":{"owner":null,"x":1}})",
           "invalid value: map, expected map with a single key"},
          {R"({"id":7,"name":"n","role":{"owner":[]}})", "invalid type: sequence, expected unit"},
      },
      false);
}

// A stored document: one plain object, no key twice, and a field also read under its older key.
struct Note {
  std::string text;
  bool done = false;
};
// done is read under either key but written as "done". Both keys count as one field, so giving
// both, or "finished" twice, is a duplicate that the message reports as `done`.
constexpr auto json_record(const Note*) {
  return record<Note>("Note", field("text", &Note::text),
                      field("done", &Note::done).defaulted().or_key("finished"))
      .objects_only()
      .unique_keys();
}

// unique_keys reaches unknown keys too: x and y once each are skipped, but x twice is refused,
// which User allows. objects_only turns ["a",true] into a type error where other records would
// read it by position.
TEST(Records, OlderKeysObjectsOnlyAndUniqueKeys) {
  check_cases<Note>(
      {
          {R"({"text":"a","finished":true})", R"({"text":"a","done":true})"},
          {R"({"text":"a","done":true,"finished":false})", "duplicate field `done`"},
          {R"({"finished":true,"text":"a","finished":true})", "duplicate field `done`"},
          {R"({"text":"a","x":1,"y":2})", R"({"text":"a","done":false})"},
          {R"({"text":"a","x":1,"x":1})", "duplicate field `x`"},
          {R"(["a",true])", "invalid type: sequence, expected struct Note"},
      },
      true);
  // Column 21 is the closing quote of the second "x", so a duplicate is located at the end of the
  // repeated key and columns count from 1.
  EXPECT_EQ(read_text<Note>(R"({"text":"a","x":1,"x":1})").error().text(),
            "duplicate field `x` at line 1 column 21");
}

struct Move {
  // Pairs a flag for whether the key was present with the optional text: {} gives {false, none}
  // and {"to":null} gives {true, none}. A plain optional would merge the two.
  Nullable<std::string> to;
};
constexpr auto json_record(const Move*) {
  // defaulted lets an object without the key be read, which leaves to in its unset state.
  return record<Move>("Move", field("to", &Move::to).defaulted());
}

TEST(Records, NullableFieldsTellAMissingKeyFromANullOne) {
  struct NullableCase {
    const char* text;
    Nullable<std::string> to;
  } cases[] = {{"{}", {false, std::nullopt}},
               {R"({"to":null})", {true, std::nullopt}},
               {R"({"to":""})", {true, ""}},
               {R"({"x":1,"to":"s1"})", {true, "s1"}}};
  for (const auto& c : cases) {
    auto read = read_text<Move>(c.text);
    ASSERT_TRUE(read.ok()) << c.text << ": " << read.error().text();
    // Compares the flag and the text together, so an empty string, a null and a missing key stay
    // three different results.
    EXPECT_EQ(read->to, c.to) << c.text;
  }
  EXPECT_EQ(read_text<Move>(R"({"to":1})").error().message,
            "invalid type: integer `1`, expected a string");
  // The outer braces build the Move and the inner ones its Nullable; a present null is written as
  // null, not dropped.
  EXPECT_EQ(to_json(Move{{true, std::nullopt}}), R"({"to":null})");
  EXPECT_EQ(to_json(Move{{true, "a"}}), R"({"to":"a"})");
}

// Declared but not defined: the tag just makes AccountId a type of its own.
struct AccountTag;
using AccountId = base::StrongId<AccountTag>;
struct Seat {
  AccountId account;
  std::vector<AccountId> friends;
};
// Reads and writes like a plain record; what changes is the name in messages, "struct variant
// Room::Seat" in place of "struct" and the name.
constexpr auto json_record(const Seat*) {
  return variant_record<Seat>("Room::Seat", field("account", &Seat::account),
                              field("friends", &Seat::friends).defaulted());
}

// A strong id is a bare integer in JSON, both alone and inside a vector, and its errors speak of
// i64, not of the id type.
TEST(Records, StrongIdsAndVariantRecords) {
  check_cases<Seat>(
      {
          {R"({"account":-4,"friends":[1,2]})", R"({"account":-4,"friends":[1,2]})"},
          {R"({"account":"4"})", R"(invalid type: string "4", expected i64)"},
          {R"({"account":1,"friends":[1.0]})", "invalid type: floating point `1.0`, expected i64"},
          {R"([])", "invalid length 0, expected struct variant Room::Seat with 2 elements"},
          {R"(7)", "invalid type: integer `7`, expected struct variant Room::Seat"},
      },
      true);
  EXPECT_EQ(expected_name<AccountId>(), "i64");
  EXPECT_EQ(to_json(AccountId{9}), "9");
}

TEST(Records, TextErrorsSayWhere) {
  auto user = read_text<User>("{\n  \"id\": 1\n}");
  ASSERT_FALSE(user.ok());
  EXPECT_EQ(user.error().text(), "missing field `email` at line 3 column 1");
  auto typed = read_text<User>(R"({"id":"x","email":"a"})");
  EXPECT_EQ(typed.error().text(), R"(invalid type: string "x", expected i64 at line 1 column 9)");
}

// A document that carries its name when handed out but never takes it from a body.
struct Named {
  std::string id;
  std::string text;
  bool done = false;
};
// id takes no value from input and has no slot in the array form, so ["a",true] fills text and
// done. As an object key it still counts for unique_keys.
constexpr auto json_record(const Named*) {
  return record<Named>("Named", field("id", &Named::id).write_only(),
                       field("text", &Named::text).defaulted(),
                       field("done", &Named::done).defaulted())
      .unique_keys();
}

TEST(Records, WriteOnlyFieldsAreWrittenButNeverRead) {
  // The value under id is skipped whatever its type, even an object, and the member keeps its
  // empty default.
  check_cases<Named>(
      {
          {R"({"id":"note:1","text":"a"})", R"({"id":"","text":"a","done":false})"},
          {R"({"id":{"any":[1,2]},"done":true})", R"({"id":"","text":"","done":true})"},
          {R"({"id":"a","id":"b"})", "duplicate field `id`"},
          // The array form has no place for it: values start at the first field read.
          {R"(["a",true])", R"({"id":"","text":"a","done":true})"},
          {R"(["a",true,1])", "trailing characters"},
      },
      true);
  Named named{"note:7", "x", false};
  EXPECT_EQ(to_json(named), R"({"id":"note:7","text":"x","done":false})");
  // Reading back what was written loses the id, so a caller has to set it again after a read.
  auto again = read_text<Named>(to_json(named));
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(again->id, "");
  // Two fields are readable, so a third element is one too many; id does not count towards the
  // length.
  EXPECT_EQ(read_value<Named>(*parse(R"(["a",true,1])")).error().message,
            "invalid length 3, expected fewer elements in array");
}

// A lone surrogate escape has no character to decode to: every reader refuses the text the same
// way, wherever the string sits; a proper pair decodes to its UTF-8 bytes.
TEST(Parse, RefusesLoneSurrogateEscapes) {
  // Covers a high half alone, a low half alone, a high half followed by an ordinary escape or
  // character, and a pair in the wrong order, placed as a top-level string, a member value, a key
  // and an array element.
  for (const char* input : {R"("\ud800")", R"("\udc00")", R"("\ud800\u0041")",
                            R"("\ud800x")", R"({"k":"a\udfffb"})", R"({"\ud83d":1})",
                            R"(["ok","\ude00\ud83d"])"}) {
    SCOPED_TRACE(input);
    auto got = parse(input);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message, "invalid unicode code point");
    // The two object inputs matter most here. Their keys are unknown to Named and its fields may
    // be absent, so the read would succeed if skipped keys and strings were not checked for bad
    // escapes.
    EXPECT_FALSE(read_text<Named>(input).ok());
  }
  auto pair = parse(R"("\ud83d\ude00")");
  ASSERT_TRUE(pair.ok());
  // The halves d83d and de00 join to U+1F600, which takes four bytes in UTF-8.
  EXPECT_EQ(pair->as_string(), "\xf0\x9f\x98\x80");
}

// Input that ends early is named by what was still open: a value, an object, a list or a string. A
// second value after the first, as in {}{}, is trailing text.
TEST(Parse, SyntaxErrorsAndTrailingText) {
  struct {
    const char* input;
    const char* message;
  } cases[] = {
      {"", "EOF while parsing a value"},
      {"   ", "EOF while parsing a value"},
      {"{\"id\":1", "EOF while parsing an object"},
      {"[1,2", "EOF while parsing a list"},
      {"\"abc", "EOF while parsing a string"},
      {"{} x", "trailing characters"},
      {"{}{}", "trailing characters"},
      {"{id:1}", "key must be a string"},
      {"{\"id\" 1}", "expected `:`"},
      {"nul", "expected value"},
      {"<html>", "expected value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    auto got = parse(c.input);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().message, c.message);
    EXPECT_TRUE(got.error().position.has_value());
  }
  // Whitespace after the value, line breaks included, is not trailing text.
  EXPECT_TRUE(parse("{\"a\":[1,2.5,-3,true,null,\"x\"]} \t\r\n").ok());
}

// Sign and size pick the kind: 7 is unsigned, -7 is signed, and 7.0 stays floating.
// 18446744073709551615 is the largest 64-bit unsigned value, so the number one above it falls back
// to floating and loses digits when dumped.
TEST(Parse, KeepsIntegersApartFromFloatsAndDuplicateMembers) {
  auto v = parse(R"({"a":7,"a":-7,"b":7.0,"c":18446744073709551615,"d":18446744073709551616})");
  ASSERT_TRUE(v.ok());
  const auto& m = v->members();
  // Both members named a are kept, in input order. The size must hold before the indexing below.
  ASSERT_EQ(m.size(), 5u);
  EXPECT_EQ(m[0].value.kind(), Value::Kind::unsigned_integer);
  EXPECT_EQ(m[1].value.kind(), Value::Kind::integer);
  EXPECT_EQ(m[2].value.kind(), Value::Kind::floating);
  EXPECT_EQ(m[3].value.as_uint(), 18446744073709551615ull);
  EXPECT_EQ(m[4].value.kind(), Value::Kind::floating);
  EXPECT_EQ(v->dump(),
            R"({"a":7,"a":-7,"b":7.0,"c":18446744073709551615,"d":1.8446744073709552e19})");
}

TEST(Parse, RefusesDeepNesting) {
  // Brackets are balanced, so depth is the sole reason to fail; 200 levels are refused and 100
  // pass, which places the limit between them.
  std::string deep(200, '[');
  deep += std::string(200, ']');
  auto got = parse(deep);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().message, "recursion limit exceeded");
  EXPECT_TRUE(parse(std::string(100, '[') + std::string(100, ']')).ok());
}

TEST(Parse, CountsEveryValueAgainstTheLimit) {
  // Scalars, arrays and objects all count, the outermost one too.
  const std::pair<std::string_view, std::size_t> cases[] = {
      {"7", 1}, {"[]", 1}, {"[1,2,3]", 4}, {R"({"a":[1,{}],"b":null})", 5}, {"[[[]]]", 3},
  };
  // Runs at the exact count and at one less. {"a":[1,{}],"b":null} counts 5: the outer object, the
  // array, 1, the inner object and null; keys are not counted. For "7" the lower limit is 0, which
  // refuses even one scalar and does not mean unlimited.
  for (const auto& [text, values] : cases) {
    EXPECT_TRUE(parse(text, ParseLimits{values}).ok()) << text;
    auto over = parse(text, ParseLimits{values - 1});
    ASSERT_FALSE(over.ok()) << text;
    EXPECT_EQ(over.error().message, "too many values");
  }
  // Typed reads count the same way: [1,2] is three values with its array, and [1,2,3] is four.
  EXPECT_TRUE(read_text<std::vector<int>>("[1,2]", ParseLimits{3}).ok());
  EXPECT_FALSE(read_text<std::vector<int>>("[1,2,3]", ParseLimits{3}).ok());
}

}  // namespace montaro::json::sample
