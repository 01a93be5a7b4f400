#include "app/commands/dispatcher.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <future>
#include <thread>
#include <vector>

#include "app/core/settings.hpp"
#include "app/server/request_error.hpp"
#include "base/error_domain.hpp"
#include "engine/blobs/transfer_error.hpp"
#include "tests/support/command_core.hpp"
#include "tests/support/fake_shell.hpp"
#include "tests/support/stand_in_service.hpp"
#include "tests/support/test_state.hpp"

namespace montaro::commands {
namespace {

using test::Answer;

class DispatcherTest : public ::testing::Test {
 protected:
  // The order of these members matters: app is built on shell and runtime, and dispatcher refers
  // to app, so each must outlive the ones below it.
  test::FakeShell shell;
  runtime::Runtime runtime{2, 2};
  core::App app{shell, runtime};
  Dispatcher dispatcher{app};
  test::TestState t;

  // Invokes and waits for the one answer; none when the name is unknown.
  std::optional<Answer> call(std::string name, std::string args = "{}", bool bytes = false) {
    // Shared with the callback, which may still reply after the wait below has given up and this
    // function has returned.
    auto promise = std::make_shared<std::promise<Answer>>();
    auto answered = promise->get_future();
    Invocation inv{std::move(name), std::move(args), bytes, "main",
                   [promise](bool ok, std::string json, std::string code) {
                     // A promise takes one value, so a second reply to the same call would throw
                     // here.
                     promise->set_value({ok, json, code});
                   }};
    if (!dispatcher.invoke(std::move(inv))) return std::nullopt;
    // The time limit turns a lost reply into a failed comparison instead of a test run that hangs.
    if (answered.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      return Answer{false, "no answer"};
    }
    return answered.get();
  }
};

TEST_F(DispatcherTest, UnknownNamesAreNotHandled) {
  // Names match exactly: a capital letter or a trailing space makes a different, unknown name.
  EXPECT_FALSE(call("List_workspaces").has_value());
  EXPECT_FALSE(call("list_workspaces ").has_value());
  EXPECT_EQ(not_found_text("List_workspaces"), "Command List_workspaces not found");
  // The reply is UTF-8 whatever bytes the name held.
  EXPECT_EQ(not_found_text("\xff"), "Command \xEF\xBF\xBD not found");
  // The two bytes begin a three-byte character that never ends; together they become one
  // replacement mark, not two.
  EXPECT_EQ(not_found_text("a\xE2\x82"), "Command a\xEF\xBF\xBD not found");
  // Valid UTF-8 beyond ASCII passes through unchanged.
  EXPECT_EQ(not_found_text("\xC3\xA9t\xC3\xA9"), "Command \xC3\xA9t\xC3\xA9 not found");
}

TEST_F(DispatcherTest, StateArgumentsAndReplies) {
  std::thread::id ran_on;
  dispatcher.add("list_members", {[&](Call& c) -> base::Result<std::string> {
                   // Noted so the test can tell below that a task's handler did not run on the
                   // thread that called invoke.
                   ran_on = std::this_thread::get_id();
                   return std::to_string(*c.args.required<std::int64_t>("workspace"));
                 }});
  // No state is installed yet, so the call is refused although its arguments are good.
  auto before = call("list_members", R"({"workspace":7})");
  EXPECT_EQ(before->json, "\"state not managed for field `state` on command `list_members`\"");

  app.install_state(t.state);
  auto answer = call("list_members", R"({"workspace":7})");
  EXPECT_TRUE(answer->ok);
  EXPECT_EQ(answer->json, "7");
  EXPECT_NE(ran_on, std::this_thread::get_id());  // a task runs on the runtime

  // The text "7" is not converted to a number, and the refusal names the argument, the type found
  // and the type expected.
  auto bad = call("list_members", R"({"workspace":"7"})");
  EXPECT_FALSE(bad->ok);
  EXPECT_EQ(bad->json,
            R"("invalid args `workspace` for command `list_members`: invalid type: string \"7\", expected i64")");
  EXPECT_EQ(call("list_members", "{}")->json,
            "\"command list_members missing required key workspace\"");
  // The last argument marks the body as raw bytes, so it is not parsed: the refusal is about the
  // missing key's value, not about bad JSON.
  EXPECT_EQ(call("list_members", "not json", true)->json,
            "\"command list_members expected a value for key workspace but the IPC call used a "
            "bytes payload\"");
}

// A body is read before any handler runs, with or without arguments to take from it: one that
// isn't JSON is refused with the reader's message, while no body, `{}` and `null` stay none.
TEST_F(DispatcherTest, ABodyThatIsNotJsonIsRefused) {
  app.install_state(t.state);
  int ran = 0;
  // app_info takes no arguments, so its refusals below come from reading the body, not from a
  // missing key.
  dispatcher.add("app_info", {[&](Call&) -> base::Result<std::string> {
                   ++ran;
                   return std::string("{}");
                 }});
  dispatcher.add("list_members", {[&](Call& c) -> base::Result<std::string> {
                   ++ran;
                   return std::to_string(*c.args.required<std::int64_t>("workspace"));
                 }});
  // The columns in the expected texts count bytes from 1. In "{} x" the stray x is byte 4, and the
  // unclosed workspace object is 14 bytes long, so its end is reported at column 14.
  const struct {
    const char* name;
    const char* body;
    bool ok;
    std::string json;
  } cases[] = {
      {"app_info", "", true, "{}"},
      {"app_info", "{}", true, "{}"},
      {"app_info", "null", true, "{}"},
      {"app_info", "{", false,
       R"("invalid args for command `app_info`: EOF while parsing an object at line 1 column 1")"},
      {"app_info", "{} x", false,
       R"("invalid args for command `app_info`: trailing characters at line 1 column 4")"},
      {"app_info", "\xff", false,
       R"("invalid args for command `app_info`: expected value at line 1 column 1")"},
      // The same text where a key would be read, in place of a "bytes payload" it never was.
      {"list_members", R"({"workspace":7)", false,
       R"("invalid args for command `list_members`: EOF while parsing an object at line 1 column 14")"},
      {"list_members", "null", false, R"("command list_members missing required key workspace")"},
  };
  int runs = 0;
  for (const auto& c : cases) {
    auto answer = call(c.name, c.body);
    ASSERT_TRUE(answer) << c.name;
    EXPECT_EQ(answer->ok, c.ok) << c.name << " " << c.body;
    EXPECT_EQ(answer->json, c.json) << c.name << " " << c.body;
    EXPECT_EQ(answer->code, "") << c.name << " " << c.body;
    // Counts the accepted cases, three of the eight. ran must match at the end, which shows that
    // the five refusals stopped before a handler.
    runs += answer->ok ? 1 : 0;
  }
  EXPECT_EQ(ran, runs) << "a refused body reached its handler";
}

TEST_F(DispatcherTest, WindowThreadCommandsAnswerBeforeReturning) {
  app.install_state(t.state);
  dispatcher.add("app_info", {[](Call&) -> base::Result<std::string> { return std::string("{}"); }});
  bool answered = false;
  // The callback may refer to a local variable only because a window-thread command replies inside
  // invoke. The flag is checked right after, with no waiting.
  Invocation inv{"app_info", "{}", false, "main",
                 [&](bool ok, std::string, std::string) { answered = ok; }};
  ASSERT_TRUE(dispatcher.invoke(std::move(inv)));
  EXPECT_TRUE(answered);
}

TEST_F(DispatcherTest, HandlerErrorsBecomeUserTextAndSignedOutEndsTheSession) {
  app.install_state(t.state);
  t.set("session_token", "tok");
  // Left at the default ErrorReply::user_error, unlike sign_out below. Both handlers fail with the
  // same error, so only this setting can explain the different effect on the session.
  dispatcher.add("list_workspaces", {[](Call&) -> base::Result<std::string> {
                   return base::fail(server::signed_out_error());
                 }});
  dispatcher.add("sign_out", {[](Call&) -> base::Result<std::string> {
                                return base::fail(server::signed_out_error());
                              },
                              ErrorReply::error_text});
  // sign_out has to be called first: the list_workspaces call deletes the token, after which there
  // would be nothing left to show that error_text keeps it.
  EXPECT_EQ(call("sign_out")->json, "\"You were signed out. Please sign in again.\"");
  EXPECT_TRUE(core::get_setting(*t.state, "session_token").has_value());
  EXPECT_EQ(call("list_workspaces")->json, "\"You were signed out. Please sign in again.\"");
  EXPECT_FALSE(core::get_setting(*t.state, "session_token").has_value());
  EXPECT_TRUE(t.events->saw("account-changed"));

  dispatcher.add("create_workspace", {[](Call&) -> base::Result<std::string> {
                   // The cause is joined to the message after a colon, and the address in the
                   // message is replaced before the page sees it.
                   return base::fail(base::Error("Can't reach 10.0.0.1:80").caused_by("refused"));
                 }});
  EXPECT_EQ(call("create_workspace", R"({"name":"x"})")->json, "\"Can't reach [address]: refused\"");
}

// A failure's code reaches the reply by name, through either way of making its text and under
// added context; failures the core cannot name (a file's errno, a bare text) send none.
TEST_F(DispatcherTest, FailedRepliesNameTheirCode) {
  app.install_state(t.state);
  // The handlers hold this by reference, so each case only assigns it and calls again. That works
  // without a lock because call waits for the reply before the next assignment.
  base::Error next;
  auto failing = [&next](Call&) -> base::Result<std::string> { return base::fail(next); };
  dispatcher.add("list_workspaces", {failing, ErrorReply::user_error});
  dispatcher.add("sign_in_verify", {failing, ErrorReply::error_text});
  // Each body satisfies its command's arguments; otherwise the call would be refused early and the
  // handler's error would not be reached.
  const std::pair<const char*, const char*> calls[] = {
      {"list_workspaces", "{}"},
      {"sign_in_verify", R"({"email":"a@example.com","code":"123456"})"}};
  // The expected code depends only on the error: the unreachable case keeps service.unreachable
  // although added context changes its text to "list workspaces: no reply".
  const struct {
    base::Error error;
    std::string json;
    std::string code;
  } cases[] = {
      {server::signed_out_error(), R"("You were signed out. Please sign in again.")",
       "service.signed_out"},
      {server::totp_required_error(), R"("totp_required")", "service.totp_required"},
      {base::Error("no reply", server::RequestError::unreachable).context("list workspaces"),
       R"("list workspaces: no reply")", "service.unreachable"},
      {engine::blobs::cancelled_error(), R"("pull cancelled")", "transfer.cancelled"},
      {base::errno_error("can't read a.txt", ENOENT),
       R"("can't read a.txt: No such file or directory")", ""},
      {base::Error("Can't reach 10.0.0.1:80").caused_by("refused"),
       R"("Can't reach [address]: refused")", ""},
  };
  for (const auto& c : cases) {
    next = c.error;
    for (const auto& [name, args] : calls) {
      auto answer = call(name, args);
      ASSERT_TRUE(answer);
      EXPECT_FALSE(answer->ok) << name;
      EXPECT_EQ(answer->json, c.json) << name;
      EXPECT_EQ(answer->code, c.code) << name << " " << c.json;
    }
  }

  // Refusals of the arguments before any handler runs name nothing either; a command this
  // version lacks is named, so the page tells it by its code.
  EXPECT_EQ(call("sign_in_verify", "{}")->code, "");
  // No handler was added for list_shares, so this code comes from the dispatcher itself.
  EXPECT_EQ(call("list_shares")->code, "command.not_built");
}

TEST_F(DispatcherTest, UnbuiltCommandsSaySo) {
  app.install_state(t.state);
  auto answer = call("list_shares");
  EXPECT_FALSE(answer->ok);
  // The words in brackets are the owner text from the command's row in the table.
  EXPECT_EQ(answer->json, "\"This part of Montaro isn't built yet (shared folders).\"");
}

}  // namespace
}  // namespace montaro::commands

namespace montaro::commands {
namespace {

// Two task workers and four service requests the stand-in holds: the page's other commands still
// answer. Shown by order, not time: every quick answer arrives while the stand-in provably still
// holds all four, and it lets them go only after that.
TEST(DispatcherOnASmallPc, SlowServiceRequestsHoldNoTaskWorker) {
  // Declared before the service, so the folder is removed only after the service that was given a
  // path in it is gone.
  test::TempDir service_dir;
  test::StandInService service(service_dir / "data", {"--hold-path", "/v1/workspaces"});
  test::CommandCore core{"dev"};  // its runtime has two task workers
  core.t.set("server_url", service.url());
  core.t.set("session_token", "tok");

  std::vector<std::future<test::Answer>> slow;
  for (int i = 0; i < 4; ++i) {
    // std::launch::async is needed: a deferred call would not start until get, and the count of
    // held requests would not reach four.
    slow.push_back(std::async(std::launch::async, [&core] { return core.call("list_workspaces"); }));
  }
  // The quick calls must not start earlier: with fewer than four requests held, a task worker
  // could be free by chance and the test would prove nothing.
  ASSERT_TRUE(test::wait_for([&] { return service.held_requests() == 4; }));

  const struct {
    const char* name;
    CommandKind kind;
  } quick[] = {
      {"e2e_status", CommandKind::window_thread},
      {"e2e_recovery_saved", CommandKind::dispatcher},
      {"list_shares", CommandKind::task},
  };
  for (const auto& q : quick) {
    // Pins the kind of each command, so that the list keeps covering the three ways of running one
    // even if the table changes.
    ASSERT_EQ(find_command(q.name)->kind, q.kind) << q.name;
    test::Answer answer = core.call(q.name);
    // An error reply is as good as a success here; what matters is that one arrived.
    EXPECT_NE(answer.json, "no answer") << q.name;
  }
  // Still four after the quick answers, so none of those answers depended on a slow request
  // finishing.
  EXPECT_EQ(service.held_requests(), 4);
  for (auto& answer : slow) {
    // A wait of zero seconds only looks: timeout means the call has not returned yet.
    EXPECT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  }

  // Must come before the get calls below, which would otherwise wait on requests the service is
  // still holding.
  ASSERT_EQ(service.release_held(), 4);
  for (auto& answer : slow) EXPECT_NE(answer.get().json, "no answer");
}

}  // namespace
}  // namespace montaro::commands
