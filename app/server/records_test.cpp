/*
 * Pins the JSON form of the service's records: which replies are accepted, what is written back,
 * and the exact message when one is refused. Most tests hand a table of inputs and expected
 * results to expect_reads, which reads each text as one type and compares either the rewritten
 * record or the reader's message. Request bodies are built in code and compared with the text of
 * json::to_json. Whole strings are compared, so a changed field order, default, mark or message
 * wording fails here. The tests share no state and can run in any order.
 */
#include "app/server/records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

namespace montaro::server {
namespace {

// Both outcomes share one field. They cannot be mixed up: in these tables a written record begins
// with a brace, a bracket or a quote, and a message begins with a letter.
struct RecordCase {
  const char* input;
  const char* result;  // the record written back, or the reader's message
};

// Reads a reply as the service would send it and writes back what was read.
template <class T>
void expect_reads(const std::vector<RecordCase>& cases) {
  for (const auto& c : cases) {
    // All rows are compared by the same line below, so a failure would not tell which row it came
    // from; the trace adds the input text to it.
    SCOPED_TRACE(c.input);
    auto got = json::read_text<T>(c.input);
    // The record is dereferenced only when the read succeeded, otherwise the message is taken.
    // EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
    EXPECT_EQ(got.ok() ? json::to_json(*got) : got.error().message, c.result);
  }
}

// A role as one field of an object, alone or after another.
struct RoleField {
  // Alone in its object, the role is written directly after the opening brace and needs no comma
  // before its key.
  WorkspaceRole role = WorkspaceRole::owner;
};
// The pointer is unnamed and unused; its type alone picks this overload, so no object is needed to
// describe the record.
constexpr auto json_record(const RoleField*) {
  return json::record<RoleField>("RoleField", json::field("role", &RoleField::role));
}
// Here the role follows an integer, so the comma between two fields is written as well.
struct IdAndRole {
  std::int64_t id = 0;
  WorkspaceRole role = WorkspaceRole::owner;
};
constexpr auto json_record(const IdAndRole*) {
  return json::record<IdAndRole>("IdAndRole", json::field("id", &IdAndRole::id),
                                 json::field("role", &IdAndRole::role));
}

// Checked when compiling: a user's id cannot be passed where a workspace's id is expected,
// although both are written as plain integers in JSON.
static_assert(!std::is_convertible_v<UserId, WorkspaceId>);
// A bare integer does not turn into an id by itself either, which is why the tests below spell out
// UserId{5} or RoleId{3}.
static_assert(!std::is_convertible_v<std::int64_t, DeviceId>);

// Roles, grants and overrides.

TEST(AccessRecords, MemberRoleDownloadersScopeParentGrant) {
  // Keys may come in any order and an unknown one ("name") is skipped, but writing restores the
  // declared order. Ids are not converted from 1.5, null or "1". In the array form values go by
  // position: [1,2] is user 1 with role 2, [1] is refused with the full count of 2, and a third
  // element is reported as trailing characters.
  expect_reads<MemberRole>({
      {R"({"user_id":1,"role_id":2})", R"({"user_id":1,"role_id":2})"},
      {R"({"role_id":2,"name":"Ann","user_id":1})", R"({"user_id":1,"role_id":2})"},
      {R"({"role_id":2})", "missing field `user_id`"},
      {R"({"user_id":1})", "missing field `role_id`"},
      {R"({"user_id":1,"role_id":2,"user_id":1})", "duplicate field `user_id`"},
      {R"({"user_id":1.5,"role_id":2})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"user_id":null,"role_id":2})", "invalid type: null, expected i64"},
      {R"({"user_id":"1","role_id":2})", R"(invalid type: string "1", expected i64)"},
      {R"([1,2])", R"({"user_id":1,"role_id":2})"},
      {R"([1])", "invalid length 1, expected struct MemberRole with 2 elements"},
      {R"([1,2,3])", "trailing characters"},
  });
  // An empty user list is a value, while a missing or null one is refused. Ids are signed, so -2
  // passes; 1.0 does not, since a number written with a fraction is no integer here even when it
  // is whole.
  expect_reads<Downloaders>({
      {R"({"scope":"ws","users":[]})", R"({"scope":"ws","users":[]})"},
      {R"({"scope":"series:s1","users":[1,-2]})", R"({"scope":"series:s1","users":[1,-2]})"},
      {R"({"scope":"ws"})", "missing field `users`"},
      {R"({"scope":"ws","users":null})", "invalid type: null, expected a sequence"},
      {R"({"scope":"ws","users":[1.0]})", "invalid type: floating point `1.0`, expected i64"},
      {R"(["ws",[3]])", R"({"scope":"ws","users":[3]})"},
      {R"(["ws"])", "invalid length 1, expected struct Downloaders with 2 elements"},
  });
  // The parent is a plain string in this record, so null is refused. ParentBody, which is sent
  // rather than received, has an optional parent and does write null.
  expect_reads<ScopeParent>({
      {R"({"scope":"project:p","parent":"series:s"})",
       R"({"scope":"project:p","parent":"series:s"})"},
      {R"({"scope":"project:p","parent":null})", "invalid type: null, expected a string"},
      {R"({"parent":"ws"})", "missing field `scope`"},
      {R"(["project:p"])", "invalid length 1, expected struct ScopeParent with 2 elements"},
  });
  // A repeated key is refused even when both values are equal, as with the two "ws" scopes. When
  // the whole value is of the wrong kind, the message names the struct instead of a field.
  expect_reads<Grant>({
      {R"({"scope":"library","user_id":4})", R"({"user_id":4,"scope":"library"})"},
      {R"({"user_id":4,"scope":"ws","scope":"ws"})", "duplicate field `scope`"},
      {R"({"user_id":4,"scope":7})", "invalid type: integer `7`, expected a string"},
      {R"([4])", "invalid length 1, expected struct Grant with 2 elements"},
      {R"("grant")", R"(invalid type: string "grant", expected struct Grant)"},
  });
}

// Role and person are optional without being skipped when none, so a key absent from the input
// comes back as null in the output.
TEST(AccessRecords, OverrideReadsNoneForAbsentRoleOrPerson) {
  // The two bit sets are unsigned 32-bit: 4294967295 passes, while 4294967296 and -1 are an
  // invalid value, as against an invalid type for 1.0 or null. In the array form null keeps a
  // place: ["ws",null,7,1,2] gives person 7, allow 1, deny 2. Four elements are too few, because
  // deny, the fifth, has no default.
  expect_reads<Override>({
      {R"({"scope":"ws","allow":1,"deny":0})",
       R"({"scope":"ws","role_id":null,"user_id":null,"allow":1,"deny":0})"},
      {R"({"scope":"ws","role_id":null,"user_id":5,"allow":0,"deny":2})",
       R"({"scope":"ws","role_id":null,"user_id":5,"allow":0,"deny":2})"},
      {R"({"scope":"ws","role_id":3,"allow":4294967295,"deny":31})",
       R"({"scope":"ws","role_id":3,"user_id":null,"allow":4294967295,"deny":31})"},
      {R"({"scope":"ws","allow":4294967296,"deny":0})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"scope":"ws","allow":-1,"deny":0})", "invalid value: integer `-1`, expected u32"},
      {R"({"scope":"ws","allow":0,"deny":1.0})",
       "invalid type: floating point `1.0`, expected u32"},
      {R"({"scope":"ws","allow":0,"deny":null})", "invalid type: null, expected u32"},
      {R"({"scope":"ws","role_id":"3","allow":0,"deny":0})",
       R"(invalid type: string "3", expected i64)"},
      // The first missing field in declaration order is named.
      {R"({})", "missing field `scope`"},
      {R"({"role_id":1,"user_id":2})", "missing field `scope`"},
      {R"({"scope":"ws","deny":0})", "missing field `allow`"},
      {R"({"scope":"ws","allow":0})", "missing field `deny`"},
      {R"(["ws",null,7,1,2])", R"({"scope":"ws","role_id":null,"user_id":7,"allow":1,"deny":2})"},
      {R"(["ws",1,null,1])", "invalid length 4, expected struct Override with 5 elements"},
      {R"(["ws"])", "invalid length 1, expected struct Override with 5 elements"},
  });
  // The initializer follows the member order: scope, role, person, allow, deny. Swapping the last
  // two would still compile, so they get different values, 1 and 2.
  Override none{"series:s", std::nullopt, std::nullopt, 1, 2};
  EXPECT_EQ(json::to_json(none),
            R"({"scope":"series:s","role_id":null,"user_id":null,"allow":1,"deny":2})");
  // The largest 32-bit value must be written out in full as a positive number, and the person as a
  // bare integer without any wrapping object.
  Override person{"ws", std::nullopt, UserId{5}, 4294967295u, 0};
  EXPECT_EQ(json::to_json(person),
            R"({"scope":"ws","role_id":null,"user_id":5,"allow":4294967295,"deny":0})");
}

// Names are matched with their case, so "Editor" is refused just as "admin" is, and the message
// lists both accepted names in declaration order.
TEST(AccessRecords, WorkspaceRoleReadsItsTwoNamesExactly) {
  // A role may also arrive as an object with the name as its only key and null as the value.
  // {"owner":null} reads as owner and is written back in the short form, "owner"; an unknown name
  // inside such an object gets the same message as a plain one.
  expect_reads<WorkspaceRole>({
      {R"("editor")", R"("editor")"},
      {R"("owner")", R"("owner")"},
      {R"("Editor")", "unknown variant `Editor`, expected `owner` or `editor`"},
      {R"("admin")", "unknown variant `admin`, expected `owner` or `editor`"},
      {R"({"owner":null})", R"("owner")"},
      {R"({"viewer":null})", "unknown variant `viewer`, expected `owner` or `editor`"},
  });
  // The role as the first and only field: brace, key, then the quoted name.
  EXPECT_EQ(json::to_json(RoleField{WorkspaceRole::owner}), R"({"role":"owner"})");
  // The same field after an integer, where a comma has to separate the two.
  EXPECT_EQ(json::to_json(IdAndRole{1, WorkspaceRole::editor}), R"({"id":1,"role":"editor"})");
}

// The access list.

TEST(AccessList, RequiresGrantsAndParentsOnly) {
  // Fields marked as defaulted may be absent, which gives empty lists and owner 0, but null is
  // refused for them: absent and null are different here. Unknown keys are skipped with all they
  // contain. When several fields are missing, the first declared is named, so {"roles":[]} reports
  // `grants`. White space may follow the value, a second value may not. 9223372036854775808 is one
  // above the signed 64-bit maximum. [[],[]] fills the two required places; [[]] is refused and
  // the message gives the full count, 7.
  expect_reads<AccessList>({
      {R"({"grants":[],"parents":[]})",
       R"({"grants":[],"parents":[],"roles":[],"members":[],"overrides":[],"owner_id":0,"downloaders":[]})"},
      {R"({"parents":[],"grants":[],"extra":{"a":[1,{"b":null}]},"more":[[]]} )",
       R"({"grants":[],"parents":[],"roles":[],"members":[],"overrides":[],"owner_id":0,"downloaders":[]})"},
      {R"({"grants":[{"user_id":2,"scope":"ws"}],"parents":[{"scope":"project:p","parent":"series:s"}],)"
       R"("roles":[{"id":1,"name":"Editor","perms":31}],"members":[{"user_id":2,"role_id":1}],)"
       R"("overrides":[{"scope":"ws","role_id":1,"allow":0,"deny":8}],"owner_id":9,)"
       R"("downloaders":[{"scope":"library","users":[2,9]}]})",
       R"({"grants":[{"user_id":2,"scope":"ws"}],"parents":[{"scope":"project:p","parent":"series:s"}],)"
       R"("roles":[{"id":1,"name":"Editor","perms":31}],"members":[{"user_id":2,"role_id":1}],)"
       R"("overrides":[{"scope":"ws","role_id":1,"user_id":null,"allow":0,"deny":8}],"owner_id":9,)"
       R"("downloaders":[{"scope":"library","users":[2,9]}]})"},
      {R"({"grants":[]})", "missing field `parents`"},
      {R"({})", "missing field `grants`"},
      {R"({"roles":[]})", "missing field `grants`"},
      {R"({"grants":[],"parents":[],"roles":[],"roles":[]})", "duplicate field `roles`"},
      {R"({"grants":[],"parents":[],"owner_id":null})", "invalid type: null, expected i64"},
      {R"({"grants":[],"parents":[],"downloaders":null})",
       "invalid type: null, expected a sequence"},
      {R"({"grants":null,"parents":[]})", "invalid type: null, expected a sequence"},
      {R"({"grants":[],"parents":[],"owner_id":7.0})",
       "invalid type: floating point `7.0`, expected i64"},
      {R"({"grants":[],"parents":[],"owner_id":-3})",
       R"({"grants":[],"parents":[],"roles":[],"members":[],"overrides":[],"owner_id":-3,"downloaders":[]})"},
      {R"({"grants":[],"parents":[],"owner_id":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      // One bad element refuses the whole list.
      {R"({"grants":[],"parents":[],"overrides":[{"scope":"ws","allow":4294967296,"deny":0}]})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"grants":[{"user_id":1}],"parents":[]})", "missing field `scope`"},
      {R"({"grants":[],"parents":[]} x)", "trailing characters"},
      {R"({"grants":[],"parents":[]} {})", "trailing characters"},
      {"{\"grants\":[],\"parents\":[]} \t\r\n",
       R"({"grants":[],"parents":[],"roles":[],"members":[],"overrides":[],"owner_id":0,"downloaders":[]})"},
      {R"([[],[]])",
       R"({"grants":[],"parents":[],"roles":[],"members":[],"overrides":[],"owner_id":0,"downloaders":[]})"},
      {R"([[]])", "invalid length 1, expected struct AccessList with 7 elements"},
  });
}

// Bodies that are only sent, so just the writing side is checked, each built from its members in
// order.
TEST(AccessList, SmallBodies) {
  EXPECT_EQ(json::to_json(NameBody{"Film"}), R"({"name":"Film"})");
  // The sealed text is carried as it is; its prefix has no meaning to the writer.
  EXPECT_EQ(json::to_json(SealedBody{"e1:abc"}), R"({"body":"e1:abc"})");
  // The id is written as a number and the flag as a JSON boolean, not as 1 or as a string.
  EXPECT_EQ(json::to_json(GrantBody{UserId{4}, "series:s", true}),
            R"({"user_id":4,"scope":"series:s","allowed":true})");
  // A present parent is written as a plain string, with no trace of its being optional.
  EXPECT_EQ(json::to_json(ParentBody{"project:p", "series:s"}),
            R"({"scope":"project:p","parent":"series:s"})");
  // Without a parent the key stays and holds null. The field must not get skip_if_none, as
  // InviteBody's email has, or the body would no longer say that there is no parent.
  EXPECT_EQ(json::to_json(ParentBody{"project:p", std::nullopt}),
            R"({"scope":"project:p","parent":null})");
}

// Workspaces, people, role definitions, documents.

TEST(WorkspaceRecords, Workspace) {
  // The owner's address is the only field with a default: left out, it reads as an empty string
  // and is then written as one, but null is refused. The array form may therefore stop after three
  // elements, as in [7,"n","editor"]. With two it is refused, and the message names 4, the number
  // of fields, not the 3 that would have been enough.
  expect_reads<Workspace>({
      {R"({"id":7,"name":"e1:x","role":"owner"})",
       R"({"id":7,"name":"e1:x","role":"owner","owner_email":""})"},
      {R"({"id":7,"name":"n","role":"editor","owner_email":"o@x","note":{"a":[]}})",
       R"({"id":7,"name":"n","role":"editor","owner_email":"o@x"})"},
      {R"({"id":7,"name":"n","role":"owner","owner_email":null})",
       "invalid type: null, expected a string"},
      {R"({"id":7,"name":"n","role":"Owner"})",
       "unknown variant `Owner`, expected `owner` or `editor`"},
      {R"({"id":7,"name":"n","role":"viewer"})",
       "unknown variant `viewer`, expected `owner` or `editor`"},
      {R"({"id":7,"name":"n"})", "missing field `role`"},
      {R"({"name":"n","role":"owner"})", "missing field `id`"},
      {R"({"id":7,"id":7,"name":"n","role":"owner"})", "duplicate field `id`"},
      {R"({"id":7.5,"name":"n","role":"owner"})",
       "invalid type: floating point `7.5`, expected i64"},
      {R"([7,"n","editor"])", R"({"id":7,"name":"n","role":"editor","owner_email":""})"},
      {R"([7,"n","editor","o@x"])", R"({"id":7,"name":"n","role":"editor","owner_email":"o@x"})"},
      {R"([7,"n"])", "invalid length 2, expected struct Workspace with 4 elements"},
      {R"("n")", R"(invalid type: string "n", expected struct Workspace)"},
  });
  // Object and array rows can be mixed in one list and come back as objects. One unknown role
  // refuses the whole list, so a caller gets no partial result. A single object is not taken for a
  // list of one.
  expect_reads<std::vector<Workspace>>({
      {R"([])", R"([])"},
      {R"([{"id":1,"name":"a","role":"owner"},[2,"b","editor"]])",
       R"([{"id":1,"name":"a","role":"owner","owner_email":""},{"id":2,"name":"b","role":"editor","owner_email":""}])"},
      {R"([{"id":1,"name":"a","role":"owner"},{"id":2,"name":"b","role":"boss"}])",
       "unknown variant `boss`, expected `owner` or `editor`"},
      {R"({"id":1,"name":"a","role":"owner"})", "invalid type: map, expected a sequence"},
  });
  // Looks at the members directly. The tables compare only after writing back, so a mistake made
  // the same way in reading and in writing would not show there.
  auto parsed =
      json::read_text<Workspace>(R"({"id":3,"name":"e1:n","role":"editor","owner_email":"o@x"})");
  // ASSERT stops the test here on a failed read, because the next lines dereference the result.
  ASSERT_TRUE(parsed.ok());
  EXPECT_EQ(parsed->id, WorkspaceId{3});
  EXPECT_EQ(parsed->role, WorkspaceRole::editor);
  // Empty text is an error of its own, not an empty record.
  EXPECT_EQ(json::read_text<Workspace>("").error().message, "EOF while parsing a value");

  // A name that has been opened is written in the same field as a sealed one. The output does not
  // show which of the two it is, so the caller has to know.
  Workspace opened{WorkspaceId{3}, "Film", WorkspaceRole::editor, "o@x"};
  EXPECT_EQ(json::to_json(opened), R"({"id":3,"name":"Film","role":"editor","owner_email":"o@x"})");
  // The second row has an empty owner address, which is still written: having a default affects
  // reading only.
  EXPECT_EQ(
      json::to_json(
          std::vector<Workspace>{opened, {WorkspaceId{4}, "B", WorkspaceRole::owner, ""}}),
      R"([{"id":3,"name":"Film","role":"editor","owner_email":"o@x"},{"id":4,"name":"B","role":"owner","owner_email":""}])");
}

// Name and picture are both defaulted and skipped when none, so absent and null read alike and
// neither is written. This differs from Override, where none comes back as null.
TEST(WorkspaceRecords, UserLeavesAbsentNameAndPictureOut) {
  // In the array form null holds the place of the name, so [1,"a@b",null,"p"] puts "p" into the
  // picture; without the null it would become the name. Two elements are enough, since the last
  // two fields have defaults. A value that is present must still be a string: 5 is refused.
  expect_reads<User>({
      {R"({"id":1,"email":"a@b"})", R"({"id":1,"email":"a@b"})"},
      {R"({"id":1,"email":"a@b","name":null,"avatar":null})", R"({"id":1,"email":"a@b"})"},
      {R"({"avatar":"p","name":"Ann","email":"a@b","id":1})",
       R"({"id":1,"email":"a@b","name":"Ann","avatar":"p"})"},
      {R"({"id":1})", "missing field `email`"},
      {R"({"email":"a@b"})", "missing field `id`"},
      {R"({"id":1,"email":null})", "invalid type: null, expected a string"},
      {R"({"id":1,"email":"a","avatar":5})", "invalid type: integer `5`, expected a string"},
      {R"({"id":1,"email":"a","name":"x","name":"y"})", "duplicate field `name`"},
      {R"([1,"a@b"])", R"({"id":1,"email":"a@b"})"},
      {R"([1,"a@b",null,"p"])", R"({"id":1,"email":"a@b","avatar":"p"})"},
      {R"([1])", "invalid length 1, expected struct User with 4 elements"},
  });
  // Both optional members are none, so only the two required keys are written and no comma is left
  // behind.
  User bare{UserId{1}, "a@b", std::nullopt, std::nullopt};
  EXPECT_EQ(json::to_json(bare), R"({"id":1,"email":"a@b"})");
  // With both present, the picture follows the name, as declared.
  User full{UserId{1}, "a@b", "Ann", "p"};
  EXPECT_EQ(json::to_json(full), R"({"id":1,"email":"a@b","name":"Ann","avatar":"p"})");
  // An empty name is a value and not none, so its key is written. Code that wants the key left out
  // must store nullopt.
  User named{UserId{1}, "a@b", "", std::nullopt};
  EXPECT_EQ(json::to_json(named), R"({"id":1,"email":"a@b","name":""})");
}

TEST(WorkspaceRecords, PermRole) {
  // The permission bits take the full unsigned 32-bit range, and the reader does not ask whether a
  // bit is known. No field has a default, so an object without `perms` is refused rather than read
  // as a role with no permissions. A bare 5 is neither an object nor an array, so the struct is
  // named as what was expected.
  expect_reads<PermRole>({
      {R"({"id":1,"name":"Editor","perms":31})", R"({"id":1,"name":"Editor","perms":31})"},
      {R"({"id":1,"name":"E","perms":4294967295})", R"({"id":1,"name":"E","perms":4294967295})"},
      {R"({"id":1,"name":"E","perms":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"id":1,"name":"E","perms":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"id":1,"name":"E","perms":3.0})", "invalid type: floating point `3.0`, expected u32"},
      {R"({"id":1,"name":"E"})", "missing field `perms`"},
      {R"([1,"Editor",31])", R"({"id":1,"name":"Editor","perms":31})"},
      {R"([1])", "invalid length 1, expected struct PermRole with 3 elements"},
      {R"(5)", "invalid type: integer `5`, expected struct PermRole"},
  });
  // Three members in declared order, with the id unwrapped to a plain 2.
  EXPECT_EQ(json::to_json(PermRole{RoleId{2}, "View", 1}), R"({"id":2,"name":"View","perms":1})");
}

// The scope may be absent but is not skipped when none, so a document without one is written with
// "scope":null.
TEST(WorkspaceRecords, Doc) {
  // Version and time are signed and not checked for sense: 0 and -1 pass, 2.5 does not. The body
  // must be a string, so null is refused. The scope comes last and has a default, which lets the
  // array form end after five elements; four would leave out the body and are refused.
  expect_reads<Doc>({
      {R"({"id":"note:1","device_id":3,"version":2,"updated_at":100,"body":"e1:b"})",
       R"({"id":"note:1","device_id":3,"version":2,"updated_at":100,"body":"e1:b","scope":null})"},
      {R"({"id":"note:1","device_id":3,"version":2,"updated_at":100,"body":"e1:b","scope":null})",
       R"({"id":"note:1","device_id":3,"version":2,"updated_at":100,"body":"e1:b","scope":null})"},
      {R"({"scope":"series:s","body":"e1:b","updated_at":-1,"version":0,"device_id":3,"id":"share:9"})",
       R"({"id":"share:9","device_id":3,"version":0,"updated_at":-1,"body":"e1:b","scope":"series:s"})"},
      {R"({"id":"note:1","device_id":3,"version":2,"updated_at":100})", "missing field `body`"},
      {R"({"device_id":3,"version":2,"updated_at":100,"body":"b"})", "missing field `id`"},
      {R"({"id":"n","device_id":3,"version":2.5,"updated_at":1,"body":"b"})",
       "invalid type: floating point `2.5`, expected i64"},
      {R"({"id":"n","device_id":3,"version":2,"updated_at":1,"body":null})",
       "invalid type: null, expected a string"},
      {R"(["note:1",3,2,100,"b"])",
       R"({"id":"note:1","device_id":3,"version":2,"updated_at":100,"body":"b","scope":null})"},
      {R"(["note:1",3,2,100])", "invalid length 4, expected struct Doc with 6 elements"},
  });
}

// Devices, members and keys.

TEST(KeyRecords, DeviceMeMember) {
  // The reader checks that the endpoint id is there, not what it holds: an empty string passes and
  // a missing key does not.
  expect_reads<Device>({
      {R"({"id":1,"name":"Edit PC","endpoint_id":"ab"})",
       R"({"id":1,"name":"Edit PC","endpoint_id":"ab"})"},
      {R"({"id":1,"name":"PC","endpoint_id":""})", R"({"id":1,"name":"PC","endpoint_id":""})"},
      {R"({"id":1,"name":"PC"})", "missing field `endpoint_id`"},
      {R"([1,"PC"])", "invalid length 2, expected struct Device with 3 elements"},
  });
  // Nested records follow the same rules, and array and object forms can be mixed: [2,"PC","e"] is
  // a device inside an object reply. An error from inside comes out unchanged, so a user without
  // an address gives just "missing field `email`", with no hint of the outer record. In
  // [[1,"a"],2,[]] the first element is the user, and the two-factor fields take false and 0.
  expect_reads<Me>({
      {R"({"user":{"id":1,"email":"a@b"},"device_id":2,"devices":[]})",
       R"({"user":{"id":1,"email":"a@b"},"device_id":2,"devices":[],"totp":false,"totp_backups_left":0})"},
      {R"({"user":{"id":1,"email":"a"},"device_id":2,"devices":[[2,"PC","e"]],"totp":true,"totp_backups_left":7})",
       R"({"user":{"id":1,"email":"a"},"device_id":2,"devices":[{"id":2,"name":"PC","endpoint_id":"e"}],"totp":true,"totp_backups_left":7})"},
      {R"({"device_id":2,"devices":[]})", "missing field `user`"},
      {R"({"user":{"id":1,"email":"a"},"devices":[]})", "missing field `device_id`"},
      {R"({"user":{"id":1,"email":"a"},"device_id":2})", "missing field `devices`"},
      {R"({"user":{"id":1},"device_id":2,"devices":[]})", "missing field `email`"},
      {R"({"user":{"id":1,"email":"a"},"device_id":2,"devices":[],"totp":null})",
       "invalid type: null, expected a boolean"},
      {R"({"user":{"id":1,"email":"a"},"device_id":2,"devices":[{"id":3,"name":"x"}]})",
       "missing field `endpoint_id`"},
      {R"([[1,"a"],2,[]])",
       R"({"user":{"id":1,"email":"a"},"device_id":2,"devices":[],"totp":false,"totp_backups_left":0})"},
      {R"([[1,"a"],2])", "invalid length 2, expected struct Me with 5 elements"},
  });
  // The role is required although the member has an initializer of owner. That value is not used
  // for an absent key, so a reply lacking the role is refused rather than read as an owner. The
  // role id accepts absent and null alike, while the creator flag may be absent but not null. In
  // [[[1,"a"],"editor",[]]] the brackets are, from outside in, the list, the member and the user.
  expect_reads<std::vector<Member>>({
      {R"([{"user":{"id":1,"email":"a"},"role":"editor","devices":[]}])",
       R"([{"user":{"id":1,"email":"a"},"role":"editor","devices":[],"role_id":null,"creator":false}])"},
      {R"([{"user":{"id":1,"email":"a"},"role":"owner","devices":[],"role_id":null,"creator":true}])",
       R"([{"user":{"id":1,"email":"a"},"role":"owner","devices":[],"role_id":null,"creator":true}])"},
      {R"([{"user":{"id":1,"email":"a"},"role":"owner","devices":[],"role_id":4}])",
       R"([{"user":{"id":1,"email":"a"},"role":"owner","devices":[],"role_id":4,"creator":false}])"},
      {R"([{"user":{"id":1,"email":"a"},"role":"owner","devices":[]},{"user":{"id":2,"email":"b"},"role":"Owner","devices":[]}])",
       "unknown variant `Owner`, expected `owner` or `editor`"},
      {R"([{"user":{"id":1,"email":"a"},"devices":[]}])", "missing field `role`"},
      {R"([{"role":"owner","devices":[]}])", "missing field `user`"},
      {R"([{"user":{"id":1,"email":"a"},"role":"owner"}])", "missing field `devices`"},
      {R"([{"user":{"id":1,"email":"a"},"role":"owner","devices":[],"creator":null}])",
       "invalid type: null, expected a boolean"},
      {R"([[[1,"a"],"editor",[]]])",
       R"([{"user":{"id":1,"email":"a"},"role":"editor","devices":[],"role_id":null,"creator":false}])"},
      {R"([[[1,"a"],"editor"]])", "invalid length 2, expected struct Member with 5 elements"},
  });
}

TEST(KeyRecords, MyKeysAndKeyDevice) {
  // A device without a public key reads the same whether the key is absent or null, and is written
  // with null. In the array form the null cannot be dropped: has_copy comes after it and is
  // required, so [1,"PC",null] fails for lack of a fourth element.
  expect_reads<KeyDevice>({
      {R"({"device_id":1,"name":"PC","has_copy":true})",
       R"({"device_id":1,"name":"PC","public_key":null,"has_copy":true})"},
      {R"({"device_id":1,"name":"PC","public_key":"pk","has_copy":false})",
       R"({"device_id":1,"name":"PC","public_key":"pk","has_copy":false})"},
      {R"({"device_id":1,"name":"PC","public_key":"pk"})", "missing field `has_copy`"},
      {R"({"device_id":1,"name":"PC","has_copy":"yes"})",
       R"(invalid type: string "yes", expected a boolean)"},
      {R"([1,"PC",null,true])", R"({"device_id":1,"name":"PC","public_key":null,"has_copy":true})"},
      {R"([1,"PC",null])", "invalid length 3, expected struct KeyDevice with 4 elements"},
  });
  // Only the device list must be present; {"devices":[]} is a complete reply with no key material.
  // The three optional texts stand before it, so the array form needs three nulls to reach the
  // fourth place.
  expect_reads<MyKeys>({
      {R"({"public_key":null,"my_copy":null,"recovery":null,"devices":[]})",
       R"({"public_key":null,"my_copy":null,"recovery":null,"devices":[]})"},
      {R"({"devices":[]})", R"({"public_key":null,"my_copy":null,"recovery":null,"devices":[]})"},
      {R"({"public_key":"p","my_copy":"c","recovery":"r","devices":[{"device_id":2,"name":"PC","has_copy":true}]})",
       R"({"public_key":"p","my_copy":"c","recovery":"r","devices":[{"device_id":2,"name":"PC","public_key":null,"has_copy":true}]})"},
      {R"({"public_key":"p"})", "missing field `devices`"},
      {R"({"public_key":1,"devices":[]})", "invalid type: integer `1`, expected a string"},
      {R"([null,null,null,[]])",
       R"({"public_key":null,"my_copy":null,"recovery":null,"devices":[]})"},
      {R"([null,null,null])", "invalid length 3, expected struct MyKeys with 4 elements"},
  });
  // The order here is public key, recovery, own copy, whereas MyKeys has the copy before the
  // recovery text. All three are strings, so a swap would compile; the different values "rec" and
  // "copy" make it visible.
  EXPECT_EQ(json::to_json(MyKeysBody{"pk", "rec", "copy", true}),
            R"({"public_key":"pk","recovery":"rec","my_copy":"copy","reset":true})");
}

TEST(KeyRecords, WsKeysAndKeyMember) {
  // The proof is optional but not marked as defaulted. In an object it may simply be missing, but
  // the array form must reach it: six elements ending in "p" are read, five are refused. The last
  // two fields have defaults and may be cut off. Of these, the flag refuses null, while the
  // invitation's proof accepts it because it is optional.
  expect_reads<KeyMember>({
      {R"({"user_id":1,"email":"a","role":"owner","epochs":[1,2]})",
       R"({"user_id":1,"email":"a","role":"owner","public_key":null,"epochs":[1,2],"proof":null,"email_invite":false,"invite_proof":null})"},
      {R"({"user_id":1,"email":"a","role":"editor","epochs":[],"email_invite":true,"invite_proof":null})",
       R"({"user_id":1,"email":"a","role":"editor","public_key":null,"epochs":[],"proof":null,"email_invite":true,"invite_proof":null})"},
      {R"({"user_id":1,"email":"a","role":"editor","epochs":[],"invite_proof":"ip","proof":"p","public_key":"k"})",
       R"({"user_id":1,"email":"a","role":"editor","public_key":"k","epochs":[],"proof":"p","email_invite":false,"invite_proof":"ip"})"},
      {R"({"user_id":1,"email":"a","role":"owner"})", "missing field `epochs`"},
      {R"({"user_id":1,"email":"a","role":"admin","epochs":[]})",
       "unknown variant `admin`, expected `owner` or `editor`"},
      {R"({"user_id":1,"email":"a","role":"owner","epochs":[],"email_invite":null})",
       "invalid type: null, expected a boolean"},
      {R"([1,"a","editor",null,[],"p"])",
       R"({"user_id":1,"email":"a","role":"editor","public_key":null,"epochs":[],"proof":"p","email_invite":false,"invite_proof":null})"},
      {R"([1,"a","editor",null,[]])",
       "invalid length 5, expected struct KeyMember with 8 elements"},
  });
  // Each sealed key is a pair in the form of an array of exactly two, epoch first. [1] is too
  // short, [1,"a","b"] leaves trailing characters, and an object such as {"1":"a"} is refused. The
  // epoch must be a number, so "1" fails. The members may be absent, which reads as an empty list,
  // but not null. A bad role in one member refuses the whole reply.
  expect_reads<WsKeys>({
      {R"({"epoch":2,"mine":[[1,"e1:a"],[2,"e1:b"]]})",
       R"({"epoch":2,"mine":[[1,"e1:a"],[2,"e1:b"]],"members":[]})"},
      {R"({"epoch":1,"mine":[],"members":[{"user_id":1,"email":"a","role":"owner","epochs":[1]}]})",
       R"({"epoch":1,"mine":[],"members":[{"user_id":1,"email":"a","role":"owner","public_key":null,"epochs":[1],"proof":null,"email_invite":false,"invite_proof":null}]})"},
      {R"({"epoch":1,"mine":[],"members":null})", "invalid type: null, expected a sequence"},
      {R"({"epoch":1})", "missing field `mine`"},
      {R"({"mine":[]})", "missing field `epoch`"},
      {R"({"epoch":1,"mine":[],"members":[{"user_id":1,"email":"a","role":"Editor","epochs":[]}]})",
       "unknown variant `Editor`, expected `owner` or `editor`"},
      {R"({"epoch":1,"mine":[[1]]})", "invalid length 1, expected a tuple of size 2"},
      {R"({"epoch":1,"mine":[[1,"a","b"]]})", "trailing characters"},
      {R"({"epoch":1,"mine":[["1","a"]]})", R"(invalid type: string "1", expected i64)"},
      {R"({"epoch":1,"mine":[{"1":"a"}]})", "invalid type: map, expected a tuple of size 2"},
      {R"([2,[]])", R"({"epoch":2,"mine":[],"members":[]})"},
      {R"([2])", "invalid length 1, expected struct WsKeys with 3 elements"},
  });
  // The copies are written in the order given, 3 before 2; nothing sorts them by epoch.
  WsKeysBody body{3, {{3, "e1:x"}, {2, "e1:y"}}, true};
  EXPECT_EQ(json::to_json(body),
            R"({"epoch":3,"copies":[[3,"e1:x"],[2,"e1:y"]],"make_current":true})");
}

TEST(KeyRecords, DeletePreviewAndAccountDeleted) {
  // These pairs hold the text first and the number second, the reverse of a sealed epoch key, so
  // [3,"e1:n"] already fails at its first element. An empty array is refused because the first
  // list is required, while [[]] supplies it and leaves the ids at their default.
  expect_reads<DeletePreview>({
      {R"({"workspaces":[]})", R"({"workspaces":[],"workspace_ids":[]})"},
      // The two lists are not compared.
      {R"({"workspaces":[["e1:n",2],["e1:m",0]],"workspace_ids":[5]})",
       R"({"workspaces":[["e1:n",2],["e1:m",0]],"workspace_ids":[5]})"},
      {R"({"workspace_ids":[5]})", "missing field `workspaces`"},
      {R"({"workspaces":[["e1:n"]]})", "invalid length 1, expected a tuple of size 2"},
      {R"({"workspaces":[["e1:n",1,2]]})", "trailing characters"},
      {R"({"workspaces":[[3,"e1:n"]]})", "invalid type: integer `3`, expected a string"},
      {R"({"workspaces":[],"workspace_ids":null})", "invalid type: null, expected a sequence"},
      {R"([[]])", R"({"workspaces":[],"workspace_ids":[]})"},
      {R"([])", "invalid length 0, expected struct DeletePreview with 2 elements"},
  });
  // The counts are unsigned 64-bit: 18446744073709551615, the largest, is kept exactly, without
  // the rounding that a double would bring. Negative counts are refused as an invalid value.
  expect_reads<AccountDeleted>({
      {R"({"workspaces":2,"notes_kept":0})", R"({"workspaces":2,"notes_kept":0})"},
      {R"({"workspaces":18446744073709551615,"notes_kept":1})",
       R"({"workspaces":18446744073709551615,"notes_kept":1})"},
      {R"({"workspaces":-1,"notes_kept":0})", "invalid value: integer `-1`, expected u64"},
      {R"({"workspaces":1,"notes_kept":-5})", "invalid value: integer `-5`, expected u64"},
      {R"({"notes_kept":0})", "missing field `workspaces`"},
      {R"({"workspaces":1})", "missing field `notes_kept`"},
      {R"([1])", "invalid length 1, expected struct AccountDeleted with 2 elements"},
  });
}

// Per-user documents, large documents, two-factor, invitations.

TEST(DocumentRecords, UserDocHeavyDocTotpSetup) {
  // All four fields are required, with no default to fall back on, so the array form must be
  // complete: three elements are refused although only the time is missing.
  expect_reads<UserDoc>({
      {R"({"name":"resolve-prefs","body":"e1:b","device_id":2,"updated_at":5})",
       R"({"name":"resolve-prefs","body":"e1:b","device_id":2,"updated_at":5})"},
      {R"({"name":"n","body":"b","device_id":1.5,"updated_at":5})",
       "invalid type: floating point `1.5`, expected i64"},
      {R"({"name":"n","body":"b","device_id":1})", "missing field `updated_at`"},
      {R"(["n","b",1])", "invalid length 3, expected struct UserDoc with 4 elements"},
  });
  // Scope and version may both be left out and then give null and 0. Only the scope may be null,
  // since the version is a plain integer with a default. The body is not part of this record, and
  // two elements are enough in the array form.
  expect_reads<HeavyDoc>({
      {R"({"id":"a","device_id":7})", R"({"id":"a","device_id":7,"scope":null,"version":0})"},
      {R"({"id":"a","device_id":7,"scope":null})",
       R"({"id":"a","device_id":7,"scope":null,"version":0})"},
      {R"({"id":"a","device_id":7,"scope":"project:p","version":3})",
       R"({"id":"a","device_id":7,"scope":"project:p","version":3})"},
      {R"({"id":"a","device_id":7,"version":null})", "invalid type: null, expected i64"},
      {R"({"device_id":7})", "missing field `id`"},
      {R"(["a",7])", R"({"id":"a","device_id":7,"scope":null,"version":0})"},
      {R"(["a"])", "invalid length 1, expected struct HeavyDoc with 4 elements"},
  });
  // No documents is an empty list, never a lone object. In the last row the first document is
  // good, yet the second, lacking its device, refuses the list.
  expect_reads<std::vector<HeavyDoc>>({
      {R"([])", R"([])"},
      {R"({"id":"a","device_id":7})", "invalid type: map, expected a sequence"},
      {R"([{"id":"a","device_id":7},{"id":"b"}])", "missing field `device_id`"},
  });
  expect_reads<TotpSetup>({
      {R"({"secret":"S","uri":"otpauth://x","qr":"..."})", R"({"secret":"S","uri":"otpauth://x"})"},
      {R"({"secret":"S"})", "missing field `uri`"},
      {R"(["S"])", "invalid length 1, expected struct TotpSetup with 2 elements"},
  });
}

TEST(DocumentRecords, InviteAndItsBodies) {
  // `registered` has three states: true, false, and null for a reply that did not say. Reading an
  // absent key as false would lose that difference. The scopes default to an empty list but refuse
  // null, while the role accepts it. The array form can stop after the code and the expiry.
  expect_reads<Invite>({
      {R"({"code":"c","expires_at":5})",
       R"({"code":"c","expires_at":5,"scopes":[],"role_id":null,"registered":null})"},
      {R"({"code":"c","expires_at":5,"scopes":["ws","series:s"],"role_id":3,"registered":false})",
       R"({"code":"c","expires_at":5,"scopes":["ws","series:s"],"role_id":3,"registered":false})"},
      {R"({"code":"c","expires_at":5,"role_id":null,"registered":null})",
       R"({"code":"c","expires_at":5,"scopes":[],"role_id":null,"registered":null})"},
      {R"({"code":"c"})", "missing field `expires_at`"},
      {R"({"code":"c","expires_at":5,"scopes":null})", "invalid type: null, expected a sequence"},
      {R"({"code":"c","expires_at":5,"registered":"yes"})",
       R"(invalid type: string "yes", expected a boolean)"},
      {R"(["c",5])", R"({"code":"c","expires_at":5,"scopes":[],"role_id":null,"registered":null})"},
      {R"(["c"])", "invalid length 1, expected struct Invite with 5 elements"},
  });
  // A default body shows the three ways of writing nothing: the empty list is written, the missing
  // role becomes null, and the email and proof keys disappear.
  EXPECT_EQ(json::to_json(InviteBody{}), R"({"scopes":[],"role_id":null})");
  // With everything set, the optional values appear as plain values in declared order.
  EXPECT_EQ(json::to_json(InviteBody{{"ws", "series:s"}, RoleId{3}, "a@b", "proof"}),
            R"({"scopes":["ws","series:s"],"role_id":3,"email":"a@b","proof":"proof"})");
  // Email and proof are skipped independently, so an invitation by email without a proof keeps its
  // email key.
  EXPECT_EQ(json::to_json(InviteBody{{"library"}, std::nullopt, "a@b", std::nullopt}),
            R"({"scopes":["library"],"role_id":null,"email":"a@b"})");
  // No permissions is written as 0 and not left out.
  EXPECT_EQ(json::to_json(RoleBody{"Viewer", 0}), R"({"name":"Viewer","perms":0})");
  // The other end of the range: all 32 bits set, written as a positive number.
  EXPECT_EQ(json::to_json(RoleBody{"All", 4294967295u}), R"({"name":"All","perms":4294967295})");
}

// Small replies.

TEST(SmallRecords, HealthAuthStartedTotpOnRelaysAvatar) {
  // A service that answers "ok":false has still sent a valid reply, so callers must look at the
  // flag and not only at whether the read succeeded. The version may be as large as an unsigned
  // 32-bit number allows; comparing it with a supported one is left to the caller. The string
  // "true" is not a boolean.
  expect_reads<Health>({
      {R"({"ok":false,"api_version":1})", R"({"ok":false,"api_version":1})"},
      {R"({"ok":true,"api_version":4294967295})", R"({"ok":true,"api_version":4294967295})"},
      {R"({"ok":true,"api_version":4294967296})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"ok":true,"api_version":-1})", "invalid value: integer `-1`, expected u32"},
      {R"({"ok":true})", "missing field `api_version`"},
      {R"({"ok":"true","api_version":1})", R"(invalid type: string "true", expected a boolean)"},
      {R"([true])", "invalid length 1, expected struct Health with 2 elements"},
  });
  // Zero seconds is accepted, while fractions and negative numbers are refused. With a single
  // field the message says "1 element", without the plural.
  expect_reads<AuthStarted>({
      {R"({"expires_in_secs":0})", R"({"expires_in_secs":0})"},
      {R"({"expires_in_secs":600})", R"({"expires_in_secs":600})"},
      {R"({"expires_in_secs":1.5})", "invalid type: floating point `1.5`, expected u64"},
      {R"({"expires_in_secs":-1})", "invalid value: integer `-1`, expected u64"},
      {R"([])", "invalid length 0, expected struct AuthStarted with 1 element"},
  });
  // Null is refused for the list itself, and a number is refused as an element: codes are strings
  // even if they consist of digits.
  expect_reads<TotpOn>({
      {R"({"backup_codes":["a","b"]})", R"({"backup_codes":["a","b"]})"},
      {R"({"backup_codes":null})", "invalid type: null, expected a sequence"},
      {R"({"backup_codes":[1]})", "invalid type: integer `1`, expected a string"},
      {R"([])", "invalid length 0, expected struct TotpOn with 1 element"},
  });
  // An empty list of relays is a valid reply, but a reply without the list is not. The addresses
  // are kept as text and not parsed here.
  expect_reads<Relays>({
      {R"({"urls":[]})", R"({"urls":[]})"},
      {R"({"urls":["https://relay.example"]})", R"({"urls":["https://relay.example"]})"},
      {R"({})", "missing field `urls`"},
      {R"([])", "invalid length 0, expected struct Relays with 1 element"},
  });
  // The picture data passes through untouched even when it is not base64, so whoever decodes it
  // has to handle a failure.
  expect_reads<Avatar>({
      {R"({"mime":"image/png","data":"!!not base64!!"})",
       R"({"mime":"image/png","data":"!!not base64!!"})"},
      {R"({"mime":"image/png"})", "missing field `data`"},
      {R"(["image/png"])", "invalid length 1, expected struct Avatar with 2 elements"},
  });
}

TEST(SmallRecords, PendingAndSentInvites) {
  // The sender is a full user record, so it may come in array form and its own missing address is
  // reported. It is not optional: null is refused with the struct's name. One invitation without a
  // sender refuses the list, even when the one before it is complete.
  expect_reads<std::vector<PendingInvite>>({
      {R"([])", R"([])"},
      {R"([{"id":"i1","workspace_id":3,"from":{"id":1,"email":"a@b"},"expires_at":9}])",
       R"([{"id":"i1","workspace_id":3,"from":{"id":1,"email":"a@b"},"expires_at":9}])"},
      {R"([{"id":"i1","workspace_id":3,"from":{"id":1,"email":"a"},"expires_at":9},{"id":"i2","workspace_id":3,"expires_at":9}])",
       "missing field `from`"},
      {R"([{"id":"i1","workspace_id":3,"from":{"id":1},"expires_at":9}])", "missing field `email`"},
      {R"([{"id":"i1","workspace_id":3,"from":null,"expires_at":9}])",
       "invalid type: null, expected struct User"},
      {R"([["i1",3,[1,"a"],9]])",
       R"([{"id":"i1","workspace_id":3,"from":{"id":1,"email":"a"},"expires_at":9}])"},
      {R"([["i1",3,[1,"a"]]])", "invalid length 3, expected struct PendingInvite with 4 elements"},
  });
  // `registered` is a required boolean here, unlike in Invite, where it is optional, so a row
  // without it is refused. The expiry must be written as an integer; 9.0 is not accepted.
  expect_reads<std::vector<SentInvite>>({
      {R"([])", R"([])"},
      {R"([{"id":"s1","email":"a@b","expires_at":9,"registered":true}])",
       R"([{"id":"s1","email":"a@b","expires_at":9,"registered":true}])"},
      {R"([{"id":"s1","email":"a@b","expires_at":9}])", "missing field `registered`"},
      {R"([{"id":"s1","email":"a@b","expires_at":9.0,"registered":true}])",
       "invalid type: floating point `9.0`, expected i64"},
      {R"([["s1","a@b",9]])", "invalid length 3, expected struct SentInvite with 4 elements"},
  });
}

TEST(SmallRecords, Changes) {
  // Only `mine` has a default, false. Both values that go back with the next poll are required, so
  // a reply lacking either is refused instead of restarting from an empty text or 0. The sequence
  // number is unsigned, and workspace ids must be numbers, not strings. The array form may drop
  // only its last element.
  expect_reads<Changes>({
      {R"({"boot":"b","seq":3,"workspaces":[1,2]})",
       R"({"boot":"b","seq":3,"workspaces":[1,2],"mine":false})"},
      {R"({"boot":"b","seq":3,"workspaces":[],"mine":true})",
       R"({"boot":"b","seq":3,"workspaces":[],"mine":true})"},
      {R"({"boot":"b","seq":3,"workspaces":[],"mine":null})",
       "invalid type: null, expected a boolean"},
      {R"({"boot":"b","seq":-1,"workspaces":[]})", "invalid value: integer `-1`, expected u64"},
      {R"({"boot":"b","seq":1,"workspaces":["1"]})", R"(invalid type: string "1", expected i64)"},
      {R"({"seq":1,"workspaces":[]})", "missing field `boot`"},
      {R"({"boot":"b","workspaces":[]})", "missing field `seq`"},
      {R"(["b",3,[]])", R"({"boot":"b","seq":3,"workspaces":[],"mine":false})"},
      {R"(["b",3])", "invalid length 2, expected struct Changes with 4 elements"},
  });
}

// Sign-in.

TEST(SessionRecords, SessionAndTheSignInBodies) {
  // Backup codes may be absent and then read as an empty list, but null is refused. A token given
  // twice refuses the reply, so neither value silently wins. The device id follows the integer
  // rules: 3.0 is the wrong type, and 9223372036854775808 is out of range by one. The unknown "n"
  // is dropped on writing back.
  expect_reads<Session>({
      {R"({"token":"t","user":{"id":1,"email":"a@b"},"device_id":3})",
       R"({"token":"t","user":{"id":1,"email":"a@b"},"device_id":3,"backup_codes":[]})"},
      {R"({"backup_codes":["x","y"],"device_id":3,"user":{"id":1,"email":"a","name":"Ann"},"token":"t","n":1})",
       R"({"token":"t","user":{"id":1,"email":"a","name":"Ann"},"device_id":3,"backup_codes":["x","y"]})"},
      {R"({"user":{"id":1,"email":"a"},"device_id":3})", "missing field `token`"},
      {R"({"token":"t","device_id":3})", "missing field `user`"},
      {R"({"token":"t","user":{"id":1,"email":"a"}})", "missing field `device_id`"},
      {R"({"token":"t","user":{"id":1,"email":"a"},"device_id":3.0})",
       "invalid type: floating point `3.0`, expected i64"},
      {R"({"token":"t","user":{"id":1,"email":"a"},"device_id":9223372036854775808})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"token":"t","token":"u","user":{"id":1,"email":"a"},"device_id":3})",
       "duplicate field `token`"},
      {R"({"token":"t","user":{"id":1,"email":"a"},"device_id":3,"backup_codes":null})",
       "invalid type: null, expected a sequence"},
      {R"(["t",[1,"a"],3])",
       R"({"token":"t","user":{"id":1,"email":"a"},"device_id":3,"backup_codes":[]})"},
      {R"(["t",{"id":1,"email":"a"}])",
       "invalid length 2, expected struct Session with 4 elements"},
  });
  // Sign-in starts with the address alone, written as a one-key object.
  EXPECT_EQ(json::to_json(AuthStartBody{"a@b"}), R"({"email":"a@b"})");
  // Without a two-factor code the "totp" key is left out altogether, not sent as null.
  EXPECT_EQ(json::to_json(VerifyBody{"a@b", "123456", "Edit PC", "ep1", std::nullopt}),
            R"({"email":"a@b","code":"123456","device_name":"Edit PC","endpoint_id":"ep1"})");
  // The code is written with its spaces, as " 42 ": the record does not trim, so a caller that
  // wants it trimmed must do that before filling the body.
  EXPECT_EQ(
      json::to_json(VerifyBody{"a@b", "123456", "Edit PC", "ep1", " 42 "}),
      R"({"email":"a@b","code":"123456","device_name":"Edit PC","endpoint_id":"ep1","totp":" 42 "})");
}

}  // namespace
}  // namespace montaro::server
