/*
 * Sends commands as JSON text through a Dispatcher whose handlers are made by typed(), and
 * compares the exact replies. Most records stand near the top, each with a json_record that names
 * its keys. Adding a handler compares its record with the command's own row and throws
 * std::logic_error on a mismatch, so shape errors show up before any call. A call then reads the
 * arguments into the record, runs the handler and hands its value or failure to the reply
 * callback. That callback may run on another thread, so the tests wait for it through a promise
 * and future.
 */
#include "app/commands/typed_handler.hpp"

#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <tuple>

#include "app/commands/arg_records.hpp"
#include "app/server/ids.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/server/scope.hpp"
#include "tests/support/fake_shell.hpp"
#include "tests/support/test_state.hpp"

namespace montaro::commands {
namespace {

// Fits the row of invite_by_email. The other three keys must be sent, but roleId may be null or
// left out, and both leave role_id empty.
struct InviteArgs {
  std::int64_t workspace = 0;
  std::string email;
  std::vector<std::string> scopes;
  std::optional<std::int64_t> role_id;
};
// The pointer only picks the overload by its type; it has no name and is never read. The strings
// are the JSON keys, so the member role_id is sent as roleId.
constexpr auto json_record(const InviteArgs*) {
  return json::record<InviteArgs>("InviteArgs", json::field("workspace", &InviteArgs::workspace),
                                  json::field("email", &InviteArgs::email),
                                  json::field("scopes", &InviteArgs::scopes),
                                  json::field("roleId", &InviteArgs::role_id));
}

// The reply of the invite handlers. An empty role is written as null, not left out.
struct Sent {
  std::string to;
  std::size_t scopes = 0;
  std::optional<std::int64_t> role;
};
constexpr auto json_record(const Sent*) {
  return json::record<Sent>("Sent", json::field("to", &Sent::to),
                            json::field("scopes", &Sent::scopes), json::field("role", &Sent::role));
}

// The row of `invite_by_email` with one thing changed.
struct NoRoleArgs {
  // Lacks roleId. A call may leave that key out, but a record may not: adding this one throws.
  std::int64_t workspace = 0;
  std::string email;
  std::vector<std::string> scopes;
};
constexpr auto json_record(const NoRoleArgs*) {
  return json::record<NoRoleArgs>("NoRoleArgs", json::field("workspace", &NoRoleArgs::workspace),
                                  json::field("email", &NoRoleArgs::email),
                                  json::field("scopes", &NoRoleArgs::scopes));
}
// Has the row's four keys, but role_id is a plain integer, which has no way to hold the null the
// row allows.
struct RequiredRoleArgs {
  std::int64_t workspace = 0;
  std::string email;
  std::vector<std::string> scopes;
  std::int64_t role_id = 0;
};
constexpr auto json_record(const RequiredRoleArgs*) {
  return json::record<RequiredRoleArgs>(
      "RequiredRoleArgs", json::field("workspace", &RequiredRoleArgs::workspace),
      json::field("email", &RequiredRoleArgs::email),
      json::field("scopes", &RequiredRoleArgs::scopes),
      json::field("roleId", &RequiredRoleArgs::role_id));
}
// Matches InviteArgs in keys and in what may be null; only the kind of roleId differs, text
// instead of an integer.
struct TextRoleArgs {
  std::int64_t workspace = 0;
  std::string email;
  std::vector<std::string> scopes;
  std::optional<std::string> role_id;
};
constexpr auto json_record(const TextRoleArgs*) {
  return json::record<TextRoleArgs>("TextRoleArgs",
                                    json::field("workspace", &TextRoleArgs::workspace),
                                    json::field("email", &TextRoleArgs::email),
                                    json::field("scopes", &TextRoleArgs::scopes),
                                    json::field("roleId", &TextRoleArgs::role_id));
}

// Ids as their own types, and a record its codec reads, stand for the row's integers and record.
struct StrongInviteArgs {
  // There is no email here, so the record fits create_invite and is refused for invite_by_email.
  server::WorkspaceId workspace;
  std::vector<std::string> scopes;
  std::optional<server::RoleId> role_id;
};
constexpr auto json_record(const StrongInviteArgs*) {
  using Strong = StrongInviteArgs;
  return json::record<Strong>("StrongInviteArgs", json::field("workspace", &Strong::workspace),
                              json::field("scopes", &Strong::scopes),
                              json::field("roleId", &Strong::role_id));
}
struct FeedArgs {
  std::optional<server::Scope> scope;
};
constexpr auto json_record(const FeedArgs*) {
  return json::record<FeedArgs>("FeedArgs", json::field("scope", &FeedArgs::scope));
}

// Its one key is required, so an empty object is refused before the handler sees it.
struct PeaksFileArgs {
  std::string file;
};
constexpr auto json_record(const PeaksFileArgs*) {
  return json::record<PeaksFileArgs>("PeaksFileArgs", json::field("file", &PeaksFileArgs::file));
}

// Members are built in the order written and destroyed in reverse. The app is given the shell and
// runtime, and the dispatcher the app, so each must stay below what it is built from.
class TypedHandlerTest : public ::testing::Test {
 protected:
  test::FakeShell shell;
  // The coroutine test sends two calls to match the two pool threads. With a larger pool and no
  // more calls, a handler that held its thread would still leave one free and the test would prove
  // nothing.
  runtime::Runtime runtime{2, 2};
  core::App app{shell, runtime};
  Dispatcher dispatcher{app};
  test::TestState t;

  // Handlers from typed() need the state unless told otherwise, so it is installed before any
  // call.
  void SetUp() override { app.install_state(t.state); }

  // Sends one call and blocks until its reply comes. The callback shares ownership of the promise,
  // which keeps it alive until the reply is set and keeps the lambda copyable, as a std::promise
  // itself is not. A second reply to the same call would throw from set_value.
  std::pair<bool, std::string> call(std::string name, std::string args, bool bytes = false) {
    auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    auto answered = promise->get_future();
    Invocation inv{std::move(name), std::move(args), bytes, "main",
                   [promise](bool ok, std::string json, std::string) {
                     promise->set_value({ok, std::move(json)});
                   }};
    EXPECT_TRUE(dispatcher.invoke(std::move(inv)));
    return answered.get();
  }
};

// A coroutine handler holds no thread while it waits: as many calls at once as the blocking pool
// has threads, each needing a pool thread for a step of its own, all answer.
TEST_F(TypedHandlerTest, CoroutineHandlersHoldNoPoolThreadWhileTheyWait) {
  dispatcher.add("invite_by_email",
                 typed([this](Call&, const InviteArgs& args) -> boost::asio::awaitable<base::Result<Sent>> {
                   // Both this step and the lines after the co_await read args through a
                   // reference, so the record has to outlive the whole coroutine, not just its
                   // first run.
                   auto step = [&args] { return args.scopes.size(); };
                   const std::size_t scopes = co_await runtime::spawn_blocking(runtime, step);
                   if (args.email == "refused") co_return base::fail("Not this one.");
                   co_return Sent{args.email, scopes, args.role_id};
                 }));
  // Both calls are sent before either is waited for. Using call() here would finish the first
  // before sending the second, and the two would never compete for the pool.
  std::vector<std::future<std::pair<bool, std::string>>> answers;
  for (const char* email : {"a@b.c", "refused"}) {
    auto promise = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    answers.push_back(promise->get_future());
    Invocation inv{"invite_by_email",
                   std::string(R"({"workspace":1,"scopes":["x"],"email":")") + email + "\"}",
                   false, "main", [promise](bool ok, std::string json, std::string) {
                     promise->set_value({ok, std::move(json)});
                   }};
    ASSERT_TRUE(dispatcher.invoke(std::move(inv)));
  }
  // The deadline only ends a test that has gone wrong (a pool thread waiting on its coroutine).
  for (auto& answer : answers) {
    // A fatal check, because the get() calls below would wait without end for an answer that never
    // came.
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  }
  EXPECT_EQ(answers[0].get(), std::pair(true, std::string(R"({"to":"a@b.c","scopes":1,"role":null})")));
  EXPECT_EQ(answers[1].get(), std::pair(false, std::string(R"("Not this one.")")));
}


// The handler sees its record and answers a value; every refusal reads as the table's own check
// words it, whichever argument is wrong.
TEST_F(TypedHandlerTest, ReadsItsRecordAndWritesItsReply) {
  dispatcher.add("invite_by_email", typed([](Call&, const InviteArgs& args) -> base::Result<Sent> {
                   if (args.email == "refused") return base::fail("Not this one.");
                   return Sent{args.email, args.scopes.size(), args.role_id};
                 }));
  struct Case {
    std::string args;
    bool ok;
    std::string reply;
  };
  // Whole replies are compared, so key order and wording count. Keys may arrive in any order, a
  // handler's failure becomes a quoted JSON string, and 1.5 for roleId is refused instead of being
  // cut to 1.
  const Case cases[] = {
      {R"({"workspace":1,"email":"a@b.c","scopes":["x","y"],"roleId":4})", true,
       R"({"to":"a@b.c","scopes":2,"role":4})"},
      {R"({"workspace":1,"email":"a@b.c","scopes":[],"roleId":null})", true,
       R"({"to":"a@b.c","scopes":0,"role":null})"},
      {R"({"email":"a@b.c","scopes":[],"workspace":1})", true,
       R"({"to":"a@b.c","scopes":0,"role":null})"},
      {R"({"workspace":1,"email":"refused","scopes":[]})", false, R"("Not this one.")"},
      {R"({"workspace":1,"scopes":[]})", false,
       R"("command invite_by_email missing required key email")"},
      {R"({"workspace":1,"email":"a@b.c","scopes":"x"})", false,
       R"("invalid args `scopes` for command `invite_by_email`: invalid type: string \"x\", expected a sequence")"},
      {R"({"workspace":1,"email":"a@b.c","scopes":[],"roleId":1.5})", false,
       R"("invalid args `roleId` for command `invite_by_email`: invalid type: floating point `1.5`, expected i64")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto [ok, reply] = call("invite_by_email", c.args);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(reply, c.reply);
  }
}

// A handler answering raw bytes marks its success so; its failures and every other handler's
// replies stay JSON.
TEST_F(TypedHandlerTest, RawBytesAnswerAsBytesAndFailuresAsJson) {
  dispatcher.add("review_peaks",
                 typed([](Call&, const PeaksFileArgs& args) -> base::Result<RawBytes> {
                   if (args.file == "refused") return base::fail("Not this one.");
                   // The length 2 keeps the leading zero byte, at which a plain C string would
                   // end. With the file "x" the body is three bytes: 00, ff and 78.
                   return RawBytes{std::string("\0\xff", 2) + args.file};
                 }));
  dispatcher.add("list_pulls", typed([](Call&, const NoArgs&) -> base::Result<RawJson> {
                   return RawJson{"[]"};
                 }));
  using Replied = std::tuple<bool, std::string, ReplyBody>;
  // Does the work of call() but keeps the fourth callback argument, the kind of the body, which
  // the three-argument callback never sees. The invocation's flag is false throughout, so the kind
  // follows from the handler and its outcome.
  const auto answer_of = [this](std::string name, std::string args) {
    auto promise = std::make_shared<std::promise<Replied>>();
    auto answered = promise->get_future();
    auto reply = [promise](bool ok, std::string body, std::string, ReplyBody kind) {
      promise->set_value({ok, std::move(body), kind});
    };
    EXPECT_TRUE(dispatcher.invoke({std::move(name), std::move(args), false, "review", reply}));
    return answered.get();
  };
  // The escape \xff stops before x because x is not a hex digit. A file name starting with a digit
  // or a letter from a to f would be read as part of the escape.
  EXPECT_EQ(answer_of("review_peaks", R"({"file":"x"})"),
            Replied(true, std::string("\0\xffx", 3), ReplyBody::bytes));
  EXPECT_EQ(answer_of("review_peaks", R"({"file":"refused"})"),
            Replied(false, R"("Not this one.")", ReplyBody::json));
  EXPECT_EQ(answer_of("review_peaks", "{}"),
            Replied(false, R"("command review_peaks missing required key file")", ReplyBody::json));
  EXPECT_EQ(answer_of("list_pulls", "{}"), Replied(true, "[]", ReplyBody::json));
}

TEST_F(TypedHandlerTest, ARecordThatIsNotItsRowIsRefusedWhenAdded) {
  // Builds a handler for whatever record type it is given; the value passed in serves only for its
  // type.
  auto handler = [](auto record) {
    return typed([](Call&, const decltype(record)&) -> base::Result<Done> { return Done{}; });
  };
  EXPECT_NO_THROW(dispatcher.add("invite_by_email", handler(InviteArgs{})));
  EXPECT_THROW(dispatcher.add("invite_by_email", handler(NoRoleArgs{})), std::logic_error);
  EXPECT_THROW(dispatcher.add("invite_by_email", handler(RequiredRoleArgs{})), std::logic_error);
  EXPECT_THROW(dispatcher.add("invite_by_email", handler(TextRoleArgs{})), std::logic_error);
  // InviteArgs was accepted for invite_by_email above, so the outcome depends on the command's row
  // and not on the record alone.
  EXPECT_THROW(dispatcher.add("sent_invites", handler(InviteArgs{})), std::logic_error);
  // A refused add does not stop a later one under the same name.
  EXPECT_NO_THROW(dispatcher.add("sent_invites", handler(WorkspaceArgs{})));
  EXPECT_NO_THROW(dispatcher.add("list_pulls", handler(NoArgs{})));
  // Done carries no value and is written as null.
  EXPECT_EQ(call("list_pulls", "{}"), std::make_pair(true, std::string("null")));
}

// A wrapped id counts as an integer in the comparison with the row, also inside an optional, and
// arrives in the handler already wrapped.
TEST_F(TypedHandlerTest, StrongIdsAndCodecRecordsTakeTheirRowsKinds) {
  EXPECT_NO_THROW(dispatcher.add(
      "create_invite",
      typed([](Call&, const StrongInviteArgs& args) -> base::Result<std::int64_t> {
        // Puts both ids into one number so that a mix-up shows: workspace 4 and role 2 give 42,
        // swapped they would give 24.
        return args.workspace.value * 10 + (args.role_id ? args.role_id->value : 0);
      })));
  EXPECT_NO_THROW(dispatcher.add(
      "activity_feed", typed([](Call&, const FeedArgs& args) -> base::Result<bool> {
        // An explicit null leaves the scope empty, so the reply is false.
        return args.scope.has_value();
      })));
  EXPECT_THROW(dispatcher.add("invite_by_email",
                              typed([](Call&, const StrongInviteArgs&) -> base::Result<Done> {
                                return Done{};
                              })),
               std::logic_error);
  EXPECT_EQ(call("create_invite", R"({"workspace":4,"scopes":[],"roleId":2})"),
            std::make_pair(true, std::string("42")));
  EXPECT_EQ(call("activity_feed", R"({"scope":null})"), std::make_pair(true, std::string("false")));
}

}  // namespace
}  // namespace montaro::commands
