#include "app/commands/core_commands.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <regex>

#include "app/commands/detail/core_commands.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "app/core/session.hpp"
#include "app/core/settings.hpp"
#include "app/server/calls.hpp"
#include "service/detail/two_factor.hpp"
#include "tests/support/command_core.hpp"
#include "tests/support/json_quoted.hpp"
#include "tests/support/stand_in_service.hpp"
#include "tests/support/test_state.hpp"

namespace montaro::commands {
namespace {

// The request body for confirming two-factor sign-in, for which the tests build the request
// themselves.
struct CodeBody {
  std::string code;
};
// The pointer parameter is unnamed because its type alone matters: it selects this overload for
// CodeBody.
constexpr auto json_record(const CodeBody*) {
  return json::record<CodeBody>("CodeBody", json::field("code", &CodeBody::code));
}

using test::Answer;
using Core = test::CommandCore;

using test::jq;

// Two applications live side by side, so a cancel flag kept in a global would show up as true in
// the second one.
TEST(DispatcherCommands, CancellingADownloadTellsOnlyItsOwnApplication) {
  Core one(std::nullopt);
  Core two(std::nullopt);
  EXPECT_EQ(one.call("transcript_cancel_download").json, "null");
  EXPECT_TRUE(one.t.state->services().model_download_cancel.load());
  EXPECT_FALSE(two.t.state->services().model_download_cancel.load());
}

// Each command here is also run when there is nothing left to do, and has to answer null all the
// same.
TEST(DispatcherCommands, RecoverySavedCancelDownloadAndRemoveModel) {
  Core core(std::nullopt);
  core.t.set("e2e_recovery", "ABCD-EFGH");
  EXPECT_EQ(core.call("e2e_recovery_saved").json, "null");
  EXPECT_FALSE(core.setting("e2e_recovery").has_value());
  EXPECT_EQ(core.call("e2e_recovery_saved").json, "null");  // already gone

  // Cleared first, so that the true read below can come only from the call.
  core.t.state->services().model_download_cancel = false;
  EXPECT_EQ(core.call("transcript_cancel_download").json, "null");
  EXPECT_TRUE(core.t.state->services().model_download_cancel.load());

  auto models = core.t.dir / "models";
  // Even without files the command turns transcripts off, sends its event and logs a line.
  // Together with the second run, which does delete files, that makes the 2 rows counted at the
  // end.
  EXPECT_EQ(core.call("transcript_remove_model").json, "null");  // nothing on disk
  EXPECT_EQ(core.setting("transcripts"), "off");
  EXPECT_EQ(core.count("transcripts-changed"), 1);
  std::filesystem::create_directories(models);
  test::write_file(models / "ggml-large-v3-turbo-q5_0.bin", "model");
  test::write_file(models / "ggml-silero-v5.1.2.bin", "vad");
  EXPECT_EQ(core.call("transcript_remove_model").json, "null");
  EXPECT_FALSE(std::filesystem::exists(models / "ggml-large-v3-turbo-q5_0.bin"));
  EXPECT_FALSE(std::filesystem::exists(models / "ggml-silero-v5.1.2.bin"));
  // Locked only after the last command, as the commands need the database too.
  auto lock = core.t.state->lock_database();
  EXPECT_EQ(*lock->db.query_int("SELECT COUNT(*) FROM activity WHERE kind = 'transcripts' AND "
                                "text = 'Removed the speech model: transcripts are off'"),
            2);
}

// The order inside the command matters here: transcripts are switched off before the delete is
// tried, so the setting stays off when the delete fails, while the event is not sent.
TEST(DispatcherCommands, RemoveModelThatCantBeDeletedKeepsTranscriptsOff) {
  Core core(std::nullopt);
  auto held = core.t.dir / "models" / "ggml-large-v3-turbo-q5_0.bin";
  // Puts a folder with something in it where the model file belongs. Removing a single path fails
  // for a folder that isn't empty, which gives a delete error without a real open file.
  std::filesystem::create_directories(held / "in-use");
  auto answer = core.call("transcript_remove_model");
  EXPECT_FALSE(answer.ok);
  // rfind from position 0 tests only the start of the text. The system's own error words stand in
  // the brackets and vary, so just the two ends of the message are checked.
  EXPECT_EQ(answer.json.rfind("\"Montaro couldn't delete the model (", 0), 0u) << answer.json;
  EXPECT_NE(answer.json.find("). Is a transcript still being made?\""), std::string::npos);
  EXPECT_EQ(core.setting("transcripts"), "off");
  EXPECT_EQ(core.count("transcripts-changed"), 0);
}

// A development profile pointed at a stand-in service of its own.
class SignedInTest : public ::testing::Test {
 protected:
  // The arguments go to the service process, which lets a derived fixture start it with other
  // options.
  explicit SignedInTest(std::vector<std::string> service_args = {})
      : service(service_dir / "data", std::move(service_args)) {}

  // The address is known only once the service runs, so it is stored here. It takes effect because
  // core has the dev profile; without a profile the setting is ignored.
  void SetUp() override { core.t.set("server_url", service.url()); }

  // Signs in by e-mailed code; answers the reply of sign_in_verify.
  Answer sign_in(const std::string& email, std::optional<std::string> totp = std::nullopt) {
    // The start call has to come first, since it makes the service issue the code that last_code
    // reads below.
    Answer started = core.call("sign_in_start", "{\"email\":" + jq(email) + "}");
    EXPECT_TRUE(started.ok) << started.json;
    EXPECT_EQ(started.json, "600");
    std::string args = "{\"email\":" + jq(email) + ",\"code\":" + jq(service.last_code(email));
    // The key is left out when no code is given, so the plain sign-in also covers a missing
    // optional argument.
    if (totp) args += ",\"totp\":" + jq(*totp);
    // The reply is returned unchecked, because some tests expect this step to be refused.
    return core.call("sign_in_verify", args + "}");
  }

  // Built from the application's state at each call, so it acts for whoever is signed in at that
  // moment, not for the account of an earlier call.
  server::ApiClient client() { return server::session_client(*core.t.state); }

  // The order of these members matters. The service starts in a folder inside service_dir, and the
  // hooks given to core count into the two atomics through `this`. Members are destroyed in
  // reverse, so core goes first, while the counters and the service still exist.
  test::TempDir service_dir;
  test::StandInService service;
  std::atomic<int> forgotten{0};
  std::atomic<int> cleared{0};
  // The hooks only count. Their two totals are compared to tell how far a change of account got:
  // forget_all_keys is handed the database and can be undone with it, clear_key_cache concerns
  // memory alone.
  Core core{"dev", [this] {
              CoreServices services;
              services.keys.forget_all_keys = [this](core::AppState&,
                                                     core::Database&) -> base::Status {
                ++forgotten;
                return {};
              };
              services.keys.clear_key_cache = [this](core::AppState&) { ++cleared; };
              return services;
            }()};
};

// The table's argument errors and a handler's own refusal reach the page in the same form, as one
// JSON string with ok set to false.
TEST(CoreCommands, UnknownCommandsAndArgumentErrors) {
  Core core(std::nullopt);
  EXPECT_EQ(core.call("no_such_command").json, jq("Command no_such_command not found"));
  struct Case {
    const char* name;
    const char* args;
    const char* reply;
  } cases[] = {
      {"set_autostart", "{}", "command set_autostart missing required key enabled"},
      {"set_autostart", R"({"enabled":"yes"})",
       "invalid args `enabled` for command `set_autostart`: invalid type: string \"yes\", "
       "expected a boolean"},
      {"list_members", R"({"workspace":1.5})",
       "invalid args `workspace` for command `list_members`: invalid type: floating point `1.5`, "
       "expected i64"},
      {"sign_in_verify", R"({"email":"a@b.c"})",
       "command sign_in_verify missing required key code"},
      {"sign_in_verify", R"({"email":"a@b.c","code":"1","totp":5})",
       "invalid args `totp` for command `sign_in_verify`: invalid type: integer `5`, expected a "
       "string"},
      {"move_to_workspace", R"({"from":1,"item":"x"})",
       "command move_to_workspace missing required key to"},
      // Refused before any request is sent.
      {"move_to_workspace", R"({"from":1,"item":"x","to":1})", "It is already in that workspace."},
  };
  // Both the flag and the whole text are compared, so a change of wording fails as well.
  for (const Case& c : cases) {
    Answer answer = core.call(c.name, c.args);
    EXPECT_FALSE(answer.ok) << c.name;
    EXPECT_EQ(answer.json, jq(c.reply)) << c.name << " " << c.args;
  }
}

// Pointing XDG_CONFIG_HOME at an empty folder keeps a real log-in entry on the machine from
// turning autostart to true.
TEST(CoreCommands, AppInfoAndAccountStatus) {
  test::TempDir config;
  test::EnvGuard xdg("XDG_CONFIG_HOME", config.path().string());
  Core plain(std::nullopt);
  Answer info = plain.call("app_info");
  ASSERT_TRUE(info.ok) << info.json;
  EXPECT_EQ(info.json, "{\"version\":" + jq(MONTARO_VERSION) +
                           ",\"dataDir\":" + jq(plain.t.state->data_folder().string()) +
                           ",\"autostart\":false,\"explorer\":true,\"profile\":null}");
  // The text "0" still switches the explorer off, so the setting's value isn't read as a yes or
  // no.
  plain.t.set("explorer_off", "0");
  EXPECT_NE(plain.call("app_info").json.find("\"explorer\":false"), std::string::npos);
  EXPECT_EQ(plain.call("account_status").json,
            "{\"serverUrl\":\"https://api.montaro.app\",\"signedIn\":false,\"email\":null,"
            "\"deviceName\":" +
                jq(core::this_pc_name(std::nullopt)) + "}");
  // An empty token still counts as signed in: the check asks whether the setting exists, not what
  // it holds. Signing out therefore has to delete the row, and writing an empty text would not do.
  plain.t.set("session_token", "");
  plain.t.set("server_url", "http://127.0.0.1:1");  // only a profile reads it
  EXPECT_NE(plain.call("account_status").json.find("\"signedIn\":true"), std::string::npos);

  Core dev("dev");
  dev.t.set("server_url", "http://127.0.0.1:9");
  dev.t.set("user_email", "ann@example.com");
  EXPECT_NE(dev.call("app_info").json.find("\"profile\":\"dev\""), std::string::npos);
  Answer status = dev.call("account_status");
  EXPECT_EQ(status.json,
            "{\"serverUrl\":\"http://127.0.0.1:9\",\"signedIn\":false,"
            "\"email\":\"ann@example.com\",\"deviceName\":" +
                jq(core::this_pc_name(std::string("dev"))) + "}");
  // The name of this PC carries the profile in brackets, so a development profile can be told from
  // the normal one in a list of devices.
  EXPECT_TRUE(status.json.find(" (dev)\"") != std::string::npos);
}

// Each direction runs twice, to show that enabling an existing entry or removing a missing one is
// no error. The reply is the new state, true or false, and not null.
TEST(CoreCommands, SetAutostartWritesAndRemovesTheEntry) {
  test::TempDir config;
  test::EnvGuard xdg("XDG_CONFIG_HOME", config.path().string());
  auto entry = config / "autostart" / "app.montaro.desktop.desktop";
  Core plain(std::nullopt);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(plain.call("set_autostart", R"({"enabled":true})").json, "true");
    EXPECT_TRUE(std::filesystem::exists(entry));
    // The entry has to pass this flag, which marks a start at log-in.
    EXPECT_NE(test::read_file(entry).find("--autostart"), std::string::npos);
  }
  EXPECT_NE(plain.call("app_info").json.find("\"autostart\":true"), std::string::npos);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(plain.call("set_autostart", R"({"enabled":false})").json, "false");
    EXPECT_FALSE(std::filesystem::exists(entry));
  }

  // The entry was removed above, so its absence after the refusal shows that the refused call
  // wrote nothing.
  Core dev("dev");
  Answer refused = dev.call("set_autostart", R"({"enabled":true})");
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, jq("Start at log-in is off for development profiles."));
  EXPECT_FALSE(std::filesystem::exists(entry));
}

// Both profiles answer null, so the reply doesn't tell whether the program quits; only the exit
// code in the shell does.
TEST(CoreCommands, QuitDemoOnlyQuitsADevelopmentProfile) {
  Core plain(std::nullopt);
  EXPECT_EQ(plain.call("quit_demo").json, "null");
  EXPECT_FALSE(plain.shell.exit_code.has_value());
  Core dev("dev");
  EXPECT_EQ(dev.call("quit_demo").json, "null");
  // Waits instead of reading once, because the exit may be requested after the reply has been
  // sent. The comparison is false while the optional is still empty.
  EXPECT_TRUE(test::wait_for([&] { return dev.shell.exit_code == 0; }));
}

// folder_choice is an optional inside an optional, giving three outcomes: a path, a dialog closed
// without a choice, and a chooser that fails.
TEST(CoreCommands, PickFolderAnswersTheChoiceOrNull) {
  Core core(std::nullopt);
  core.shell.folder_choice = std::optional<std::string>("/home/ann/Projects/One");
  EXPECT_EQ(core.call("pick_folder").json, jq("/home/ann/Projects/One"));
  // Sets the outer optional to an empty inner one, which means nothing was chosen. The reset()
  // below empties the outer one and leads to the error instead.
  core.shell.folder_choice = std::optional<std::string>();
  EXPECT_EQ(core.call("pick_folder").json, "null");
  core.shell.folder_choice.reset();
  Answer failed = core.call("pick_folder");
  EXPECT_FALSE(failed.ok);
  EXPECT_EQ(failed.json, jq("no folder chooser"));
  // The failed call is listed too, so the owner window is handed over before the outcome is known.
  EXPECT_EQ(core.shell.picker_owners, (std::vector<std::string>{"main", "main", "main"}));
}

TEST(CoreCommands, SetServerUrlRefusals) {
  Core plain(std::nullopt);
  // Without a profile even the address already in use is refused, so the refusal doesn't depend on
  // the text given.
  EXPECT_EQ(plain.call("set_server_url", R"({"url":"https://api.montaro.app"})").json,
            jq("This copy of Montaro always uses Montaro's own server."));
  Core dev("dev");
  dev.t.set("session_token", "kept");
  for (const char* url : {"/", "http://", "HTTP://127.0.0.1:1", "ftp://x", "  "}) {
    Answer answer = dev.call("set_server_url", "{\"url\":" + jq(url) + "}");
    EXPECT_EQ(answer.json, jq("The server address starts with http:// or https://")) << url;
  }
  // Nothing answers there: the probe fails and nothing is stored.
  Answer unreachable = dev.call("set_server_url", R"({"url":"http://127.0.0.1:1"})");
  EXPECT_FALSE(unreachable.ok);
  EXPECT_EQ(dev.setting("server_url"), std::nullopt);
  // The old session survives a failed probe. Dropping it before the new address has answered would
  // sign the user out for a typing mistake.
  EXPECT_EQ(dev.setting("session_token"), "kept");
  EXPECT_EQ(dev.count("account-changed"), 0);
}

TEST_F(SignedInTest, SetServerUrlStoresTheAddressAndSignsOut) {
  ASSERT_TRUE(sign_in("ann@example.com").ok);
  // Blanks on both sides and all three trailing slashes are cut, so the stored address equals
  // service.url() exactly. Paths such as /v1/workspaces begin with a slash of their own.
  Answer set = core.call("set_server_url", "{\"url\":" + jq("  " + service.url() + "/// ") + "}");
  ASSERT_TRUE(set.ok) << set.json;
  EXPECT_EQ(set.json, "null");
  EXPECT_EQ(core.setting("server_url"), service.url());
  EXPECT_EQ(core.setting("session_token"), std::nullopt);
  EXPECT_EQ(core.setting("user_email"), "ann@example.com");
  // One event comes from signing in and one from changing the address.
  EXPECT_EQ(core.count("account-changed"), 2);
}

// A change of account is found by comparing the new address with the stored user_email. The first
// sign-in has nothing to compare with, so no keys are reset.
TEST_F(SignedInTest, SignInStoresTheSession) {
  Answer verified = sign_in("ann@example.com");
  ASSERT_TRUE(verified.ok) << verified.json;
  EXPECT_EQ(verified.json, "[]");
  EXPECT_TRUE(core.setting("session_token").has_value());
  EXPECT_EQ(core.setting("user_email"), "ann@example.com");
  // A missing name is stored as an empty text, so the row exists after sign-in.
  EXPECT_EQ(core.setting("user_name"), "");
  EXPECT_TRUE(core.setting("user_id").has_value());
  EXPECT_TRUE(core.setting("server_device_id").has_value());
  EXPECT_EQ(core.count("account-changed"), 1);
  EXPECT_EQ(core.count("activity-changed"), 1);
  EXPECT_EQ(forgotten, 0);
  EXPECT_NE(
      core.call("account_status").json.find("\"signedIn\":true,\"email\":\"ann@example.com\""),
      std::string::npos);

  // The same account again keeps the keys; another one (letter case counts) resets them.
  ASSERT_TRUE(sign_in("ann@example.com").ok);
  EXPECT_EQ(forgotten, 0);
  ASSERT_TRUE(sign_in("bob@example.com").ok);
  EXPECT_EQ(forgotten, 1);
  // Plants the same address with a capital A. The next sign-in compares the texts exactly, sees
  // another account and resets the keys, taking the count from 1 to 2.
  core.t.set("user_email", "Ann@example.com");
  ASSERT_TRUE(sign_in("ann@example.com").ok);
  EXPECT_EQ(forgotten, 2);
  // The cache is cleared once for each successful change of account, so both counters agree when
  // nothing fails.
  EXPECT_EQ(cleared, 2);

  Answer wrong = core.call("sign_in_verify", R"({"email":"ann@example.com","code":"000000"})");
  EXPECT_FALSE(wrong.ok);
}

// The settings of a sign-in are written in one transaction. If the writes were separate, a failure
// in the middle would leave Bob's token beside Ann's address.
TEST_F(SignedInTest, AFailedSignInLeavesThePreviousIdentityWhole) {
  ASSERT_TRUE(sign_in("ann@example.com").ok);
  auto token = core.setting("session_token");
  auto user_id = core.setting("user_id");
  {
    // The fourth of the five writes fails, after the token was written.
    auto connection = core.t.state->lock_database();
    // Two triggers are needed because user_name already has a row from Ann's sign-in: depending on
    // how the setting is written, SQLite may treat it as an insert or as an update. The enclosing
    // block releases the database before the next sign-in needs it.
    ASSERT_TRUE(connection->db.exec(
        "CREATE TRIGGER no_name BEFORE INSERT ON settings WHEN NEW.key = 'user_name' "
        "BEGIN SELECT RAISE(ABORT, 'disk full'); END;"
        "CREATE TRIGGER no_name_update BEFORE UPDATE ON settings WHEN NEW.key = 'user_name' "
        "BEGIN SELECT RAISE(ABORT, 'disk full'); END;"));
  }
  int changed = core.count("account-changed");
  Answer failed = sign_in("bob@example.com");
  EXPECT_FALSE(failed.ok);
  EXPECT_NE(failed.json.find("disk full"), std::string::npos) << failed.json;
  // Token and id are compared with the values saved before the attempt, since merely having a
  // token would also be true of Bob's.
  EXPECT_EQ(core.setting("session_token"), token);
  EXPECT_EQ(core.setting("user_id"), user_id);
  EXPECT_EQ(core.setting("user_email"), "ann@example.com");
  // No event may go out for a sign-in that was rolled back, or the page would reload for nothing.
  EXPECT_EQ(core.count("account-changed"), changed);
  // The rows came back with the rollback, so the keys in memory were left alone.
  EXPECT_EQ(forgotten, 1);
  // forgotten is 1 because the hook ran inside the transaction, and cleared is 0 because the cache
  // is cleared only after the writes succeed. Cleared earlier, the keys would be gone from memory
  // while their rows came back.
  EXPECT_EQ(cleared, 0);
}

// A wrong e-mailed code, and the lock after too many, reach the page by the reply's code; the
// service's words are shown as they are.
TEST_F(SignedInTest, AWrongCodeAndTooManyTriesAreNamed) {
  Answer started = core.call("sign_in_start", R"({"email":"ann@example.com"})");
  ASSERT_TRUE(started.ok) << started.json;
  // The code sent is random, so it could be 000000 itself. In that case 111111 is used, and the
  // guess is wrong either way.
  const std::string wrong = service.last_code("ann@example.com") == "000000" ? "111111" : "000000";
  const std::string args = R"({"email":"ann@example.com","code":")" + wrong + "\"}";
  Answer first = core.call("sign_in_verify", args);
  EXPECT_FALSE(first.ok);
  EXPECT_EQ(first.code, "service.code_wrong") << first.json;
  Answer last = first;
  // Repeats until the service answers with something else. The limit of 10 ends the loop if the
  // lock never comes, and the check below then reports it. The exact number of tries allowed is
  // not fixed here.
  for (int i = 0; i < 10 && last.code == "service.code_wrong"; ++i) last = core.call("sign_in_verify", args);
  EXPECT_EQ(last.code, "service.too_many_tries") << last.json;
  EXPECT_NE(last.json.find("Too many wrong codes."), std::string::npos) << last.json;
}

// Two-factor is switched on through direct requests to the service, using the session of the first
// sign-in; the sign-out then makes the next sign-in start from nothing.
TEST_F(SignedInTest, SignInWithTwoFactor) {
  ASSERT_TRUE(sign_in("ann@example.com").ok);
  auto setup =
      server::api_send<server::TotpSetup>(client(), server::Method::post, "/v1/me/totp/start");
  ASSERT_TRUE(setup) << setup.error().full_text();
  // Whole division turns the clock into the number of the current time step, from which both sides
  // compute the same code.
  std::int64_t step = std::time(nullptr) / service::detail::k_totp_period;
  auto on =
      server::api_send<server::TotpOn>(client(), server::Method::post, "/v1/me/totp/confirm",
                                       CodeBody{service::detail::totp_code(setup->secret, step)});
  ASSERT_TRUE(on) << on.error().full_text();
  ASSERT_EQ(core.call("sign_out").json, "null");

  // A code of only spaces counts as none.
  Answer asked = sign_in("ann@example.com", std::string("   "));
  EXPECT_FALSE(asked.ok);
  EXPECT_EQ(asked.json, jq("totp_required"));
  EXPECT_EQ(asked.code, "service.totp_required");  // what the sign-in view keys on
  // The e-mailed code was right, yet no token may be stored until the second code has been
  // accepted as well.
  EXPECT_EQ(core.setting("session_token"), std::nullopt);

  // Takes the code of the next step, so it isn't the one already given when confirming. The
  // service has to accept a code one step ahead of the clock for this to pass.
  std::string code = service::detail::totp_code(setup->secret, step + 1);
  Answer verified = sign_in("ann@example.com", code);
  ASSERT_TRUE(verified.ok) << verified.json;
  EXPECT_TRUE(core.setting("session_token").has_value());
}

// A service from before end-to-end keys, where new workspaces keep plain names.
class OlderServiceTest : public SignedInTest {
 protected:
  OlderServiceTest() : SignedInTest({"--without-key-endpoints"}) {}
};

// One application plays both people in turn: Ann creates and invites, then Bob signs in over her
// session and joins. The role in the replies therefore changes from owner to editor.
TEST_F(OlderServiceTest, WorkspacesMembersAndJoining) {
  ASSERT_TRUE(sign_in("ann@example.com").ok);
  EXPECT_EQ(core.call("list_workspaces").json, "[]");
  Answer created = core.call("create_workspace", R"({"name":"Film Club"})");
  ASSERT_TRUE(created.ok) << created.json;
  std::smatch id;
  // The id is chosen by the service, so it is taken from the reply and used to build the expected
  // texts.
  ASSERT_TRUE(std::regex_search(created.json, id, std::regex(R"(\{"id":(\d+),)")));
  EXPECT_EQ(created.json, "{\"id\":" + id[1].str() +
                              ",\"name\":\"Film Club\",\"role\":\"owner\",\"owner_email\":"
                              "\"ann@example.com\"}");
  EXPECT_EQ(core.call("list_workspaces").json, "[" + created.json + "]");

  // The invite is made by a direct request, and it has to happen before Bob signs in, because
  // client() uses the session stored at the time.
  auto invite = server::api_send<server::Invite>(
      client(), server::Method::post, "/v1/workspaces/" + id[1].str() + "/invites",
      server::InviteBody{{}, std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(invite) << invite.error().full_text();

  ASSERT_TRUE(sign_in("bob@example.com").ok);
  EXPECT_EQ(core.call("join_workspace", R"({"code":"no-such-code"})").json,
            jq("That invite code isn't valid any more."));
  // The page tells an unknown code by the reply's code, whatever the service's words.
  EXPECT_EQ(core.call("join_workspace", R"({"code":"no-such-code"})").code,
            "command.invite_not_valid");
  // Spoils the link in several ways at once: capitals in the prefix, a blank after the fourth
  // character of the code, a secret after the dot, and white space around it. The letters of the
  // code itself keep their case.
  std::string link = "  MONTARO://JOIN/" + invite->code.substr(0, 4) + " " +
                     invite->code.substr(4) + ".ab-cd12 \n";
  Answer joined = core.call("join_workspace", "{\"code\":" + jq(link) + "}");
  ASSERT_TRUE(joined.ok) << joined.json;
  EXPECT_EQ(joined.json, "{\"id\":" + id[1].str() +
                             ",\"name\":\"Film Club\",\"role\":\"editor\",\"owner_email\":"
                             "\"ann@example.com\"}");

  Answer members = core.call("list_members", "{\"workspace\":" + id[1].str() + "}");
  ASSERT_TRUE(members.ok) << members.json;
  // regex_match has to cover the whole reply, so an extra field or member fails. The ids and
  // device names are left open, as they differ from run to run.
  EXPECT_TRUE(std::regex_match(
      members.json,
      std::regex(R"(\[\{"user":\{"id":\d+,"email":"ann@example.com"\},"role":"owner",)"
                 R"("devices":\[\{"id":\d+,"name":"[^"]+","endpoint_id":"a{64}"\}\],)"
                 R"("role_id":null,"creator":true\},)"
                 R"(\{"user":\{"id":\d+,"email":"bob@example.com"\},"role":"editor",)"
                 R"("devices":\[.*\],"role_id":null,"creator":false\}\])")))
      << members.json;
  EXPECT_EQ(core.call("list_members", R"({"workspace":999})").json,
            jq("There is no such workspace."));
}

// Falling back to a plain name is meant for a PC that never had a key. A stored user key shows
// that encryption was in use, so the service's 404 is reported and not taken as leave to send the
// name in the open.
TEST_F(OlderServiceTest, NoPlainNameOnceThisPcHeldAUserKey) {
  ASSERT_TRUE(sign_in("ann@example.com").ok);
  {
    auto connection = core.t.state->lock_database();
    ASSERT_TRUE(connection->db.exec(
        "INSERT INTO e2e_keys (kind, id, epoch, secret) VALUES ('user', 0, 0, x'00')"));
  }
  Answer refused = core.call("create_workspace", R"({"name":"Plain"})");
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.json.find("answered 404"), std::string::npos) << refused.json;
  // An empty list shows that the refusal came before any workspace was made.
  EXPECT_EQ(core.call("list_workspaces").json, "[]");
}

// A key hook that answers false means no error but no key yet. The command has to stop there, as
// going on would need a key to seal the name with.
TEST_F(SignedInTest, CreateWorkspaceWaitsForTheUserKey) {
  CoreServices services;
  services.keys.ensure_user_key = [](core::App&, core::AppState&, const server::ApiClient&)
      -> boost::asio::awaitable<base::Result<bool>> { co_return false; };
  Core waiting("dev", services);
  waiting.t.set("server_url", service.url());
  ASSERT_TRUE(sign_in("ann@example.com").ok);
  // Copies the session token, so both applications act for the same account and `core` can check
  // below that no workspace appeared on the service.
  waiting.t.set("session_token", *core.setting("session_token"));
  Answer refused = waiting.call("create_workspace", R"({"name":"Sealed"})");
  EXPECT_EQ(refused.json,
            jq("This PC can't encrypt yet: unlock Montaro on it first (Account › Encryption)."));
  EXPECT_EQ(core.call("list_workspaces").json, "[]");
}

// The prefix is matched in any letter case and removed as often as it occurs. The first dot then
// splits the rest: the code keeps its case but loses blanks and the question mark, the secret is
// turned to capitals without its hyphen. "ABcd.x1-y2" gives ABcd and X1Y2, and "ABCD." has an
// empty secret, which counts as none.
TEST(JoinCode, CleaningTable) {
  struct Case {
    const char* typed;
    const char* service_code;
    std::optional<std::string> secret;
  } cases[] = {
      {"  MONTARO://JOIN/ABcd.x1-y2 ", "ABcd", "X1Y2"},
      {"ABCD", "ABCD", std::nullopt},
      {"ABCD.", "ABCD", std::nullopt},
      {"AB CD.e f", "ABCD", "EF"},
      {"https://Join/XY.z", "XY", "Z"},
      {"montaro://join/montaro://join/QQ", "QQ", std::nullopt},
      {"A/B:C?D.s", "A/B:CD", "S"},
  };
  for (const Case& c : cases) {
    detail::JoinCode got = detail::clean_join_code(c.typed);
    EXPECT_EQ(got.service_code, c.service_code) << c.typed;
    EXPECT_EQ(got.secret, c.secret) << c.typed;
  }
}

// An ordinary command is enough to find out that the session has ended. The service's refusal
// deletes the stored token and sends one event, so the page can go back to the sign-in view.
TEST_F(SignedInTest, ASignedOutReplyForgetsTheSession) {
  ASSERT_TRUE(sign_in("ann@example.com").ok);
  core.t.set("session_token", "not-a-session");
  int before = core.count("account-changed");
  Answer answer = core.call("list_workspaces");
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.json, jq("You were signed out. Please sign in again."));
  EXPECT_EQ(core.setting("session_token"), std::nullopt);
  EXPECT_EQ(core.count("account-changed"), before + 1);
}

// Signing out must not depend on the service: the token goes and the event is sent even when the
// request can't be delivered. The address stays, so a later sign-in can tell whether the account
// changed.
TEST_F(SignedInTest, SignOutWhileTheServiceIsDown) {
  ASSERT_TRUE(sign_in("ann@example.com").ok);
  service.stop();
  int before = core.count("account-changed");
  EXPECT_EQ(core.call("sign_out").json, "null");
  EXPECT_EQ(core.setting("session_token"), std::nullopt);
  EXPECT_EQ(core.setting("user_email"), "ann@example.com");
  EXPECT_EQ(core.count("account-changed"), before + 1);
  EXPECT_NE(core.call("account_status").json.find("\"signedIn\":false"), std::string::npos);
}

TEST_F(SignedInTest, ConnectionStatusWithTheServiceUpAndDown) {
  const std::string tail =
      ",\"engineStarted\":false,\"reachableFromOutside\":false,%PROBLEMS%,\"lastRoute\":null,"
      "\"routeHint\":null,\"relay\":\"Montaro's public relays\",\"relayRestart\":false}";
  // Puts the part that differs between the three states around the part that stays the same. The
  // 10 in the replace is the length of the marker %PROBLEMS%, so the two have to change together.
  auto expect = [&](std::string head, std::string problems) {
    std::string t = tail;
    t.replace(t.find("%PROBLEMS%"), 10, "\"problems\":" + problems);
    return head + t;
  };
  // Signed out, serverOk is null and the problem list is empty, since the service isn't asked at
  // all.
  EXPECT_EQ(core.call("connection_status").json,
            expect("{\"signedIn\":false,\"email\":null,\"serverOk\":null", "[]"));
  ASSERT_TRUE(sign_in("ann@example.com").ok);
  EXPECT_EQ(core.call("connection_status").json,
            expect("{\"signedIn\":true,\"email\":\"ann@example.com\",\"serverOk\":true", "[]"));
  service.stop();
  EXPECT_EQ(core.call("connection_status").json,
            expect("{\"signedIn\":true,\"email\":\"ann@example.com\",\"serverOk\":false",
                   "[\"Montaro can't reach its server. Check this PC's internet connection; "
                   "Montaro keeps trying.\"]"));
  // A service that can't be reached is no reason to sign out; only its own signed-out reply to
  // other commands removes the token.
  EXPECT_TRUE(core.setting("session_token").has_value());
}

TEST(ConnectionStatus, RoutesAndRelays) {
  Core core(std::nullopt);
  {
    auto connection = core.t.state->lock_database();
    // Of the four rows only two are finished and have a route. Between them the later updated_at
    // wins, 5 over 3, which gives relay. The failed row at 9 and the one without a route at 10 are
    // newer but must be passed over.
    ASSERT_TRUE(connection->db.exec(
        "INSERT INTO pulls (ticket, dest, status, created_at, updated_at, route) VALUES "
        "('t', '/d', 'done', 1, 5, 'relay'), ('t', '/d', 'done', 1, 3, 'direct'), "
        "('t', '/d', 'failed', 1, 9, 'direct'), ('t', '/d', 'done', 1, 10, NULL)"));
  }
  // The same two relays in another order, which still counts as a change waiting for a restart.
  core.t.set("relay_urls_in_use", "https://a https://b");
  core.t.set("relay_urls", "https://b https://a");
  std::string json = core.call("connection_status").json;
  EXPECT_NE(json.find("\"lastRoute\":\"relay\",\"routeHint\":\"This transfer used the slower route "
                      "(through a relay server), because a direct connection was not possible. A "
                      "VPN or a strict firewall often causes this: turning the VPN off may speed "
                      "it up.\",\"relay\":\"Montaro's own relay\",\"relayRestart\":true}"),
            std::string::npos)
      << json;
}

// Plants a ticket, a session token and several addresses in the places the report draws on, then
// checks both what it shows and what it must leave out.
TEST(SupportReport, HeadingsTicketsAndAddresses) {
  const std::string ticket = "blob" + std::string(70, 'k');
  CoreServices services;
  // The lambda refers to `ticket` and doesn't copy it. That holds because `ticket` is declared
  // before `core` and so outlives it.
  services.shares.share_rows = [&](core::App&, core::AppState&) -> boost::asio::awaitable<std::vector<std::string>> {
    co_return std::vector<std::string>{
        "{\"folder\":\"/srv/a\",\"ticket\":\"" + ticket + "\"}",
        "{\"ticket\":\"blobshort\",\"other\":\"B" + std::string(70, 'k') + "\"}"};
  };
  Core core("test", services);
  core.t.set("session_token", "secret-session-token-value");
  core.t.set("server_url", "http://127.0.0.1:1");
  {
    auto connection = core.t.state->lock_database();
    // The label holds quotes and a tab to show the escaping in the pull line, and the error holds
    // an address that has to be replaced by [address].
    ASSERT_TRUE(connection->db.exec(
        "INSERT INTO pulls (ticket, dest, status, created_at, updated_at, route, label, error) "
        "VALUES ('t', '/d', 'done', 1, 2, 'direct', 'Cut \"1\"\tfinal', "
        "'peer 203.0.113.9:4433 gone');"
        "INSERT INTO activity (at, kind, text) VALUES (42, 'signin', 'Signed in as "
        "ann@example.com')"));
  }
  // One log line carries a private address, a bracketed public one with its port, and the session
  // token. In the report the level, the span and the module path are cut, and the ports stay.
  test::write_file(
      core.t.state->data_folder() / "network.log",
      "2026-01-01T00:00:00Z DEBUG conn{id=1}: montaro::engine::events::conn: up "
      "remote=192.168.1.20:4433 relay=[2001:db8::1]:443 token secret-session-token-value\n");
  // The empty line counts as one of the last three, so the heading reads 3 and the gap is kept.
  test::write_file(core.t.state->data_folder() / "crash.log", "one\n\nthree\n");
  Answer answer = core.call("support_report");
  ASSERT_TRUE(answer.ok) << answer.json;
  auto value = json::parse(answer.json);
  ASSERT_TRUE(value);
  // The reply is one JSON string. Parsing undoes its escapes, so the checks below see real line
  // ends and quotes.
  std::string report(value->as_string());
  for (const char* heading :
       {"Montaro support report, unix time ", "\nApp " MONTARO_VERSION " on ",
        ", dev profile test\nDevice id (start): aaaaaaaaaaaa\n",
        "Signed in: true; server reachable: false; transfer engine started: false; reachable from "
        "outside this network: false\n",
        "Last finished transfer route: direct\n", "\tProblem: Montaro can't reach its server.",
        "\nShared folders:\n",
        "\nRecent pulls (id, status, what, attempts, message, detail, route):\n",
        "(1, \"done\", \"Cut \\\"1\\\"\\tfinal\", 0, Some(\"peer [address] gone\"), None, "
        "Some(\"direct\"))\n",
        "\nNetwork log (last 1 lines; addresses replaced):\n",
        "2026-01-01T00:00:00Z conn: up remote=[LAN]:4433 relay=[internet]:443 token [secret "
        "removed]",
        "\nCrashes (last 3):\none\n\nthree\n",
        "\nRecent activity:\n42 signin Signed in as ann@example.com\n",
        "\"ticket\":\"[ticket removed]\"", "\"ticket\":\"blobshort\""}) {
    EXPECT_NE(report.find(heading), std::string::npos) << heading << "\n---\n" << report;
  }
  for (const std::string& secret :
       {ticket, std::string("secret-session-token-value"), std::string("203.0.113.9"),
        std::string("127.0.0.1"), std::string("192.168.1.20"), std::string("2001:db8")}) {
    // Searches the whole report and not just the section where each text was planted, because the
    // same value may come in by another way, such as the server address in a message.
    EXPECT_EQ(report.find(secret), std::string::npos) << secret;
  }
}

// Every heading is printed even when its section is empty, so a reader can tell nothing recorded
// from a section left out.
TEST(SupportReport, EmptySectionsAndAddressClasses) {
  Core core(std::nullopt);
  auto value = json::parse(core.call("support_report").json);
  ASSERT_TRUE(value);
  std::string report(value->as_string());
  EXPECT_NE(report.find("server reachable: n/a"), std::string::npos);
  EXPECT_NE(
      report.find("Last finished transfer route: none yet\n\nShared folders:\n\nRecent pulls"),
      std::string::npos);
  EXPECT_NE(report.find("(last 0 lines; addresses replaced):\n\nCrashes (last 0):\n\nRecent "
                        "activity:\n"),
            std::string::npos);
  EXPECT_TRUE(report.ends_with("Recent activity:\n"));

  struct Case {
    const char* line;
    const char* excerpt;
  } cases[] = {
      {"a 100.64.0.1", "a [CGNAT or VPN]"},
      {"a 100.128.0.1", "a [internet]"},
      {"a 172.32.0.1", "a [internet]"},
      {"a 169.254.3.4", "a [LAN]"},
      {"a [fd12::1]:1", "a [LAN]:1"},
      {"a [fe80::1]", "a [LAN]"},
      {"a [::1]", "a [LAN]"},
      {"v 10.0.19045.5247", "v 10.0.19045.5247"},
      {"a 2001:db8::1", "a 2001:db8::1"},
      {"a 01.2.3.4", "a 0[internet]"},
  };
  for (const Case& c : cases) EXPECT_EQ(detail::network_log_excerpt_line(c.line), c.excerpt);
  // The three bytes e2 80 8b are U+200B, a character that can't be seen, so it is written by its
  // number like the control character 1. The single quote needs no escape between double quotes.
  EXPECT_EQ(detail::debug_quoted("a\\b\x01\xe2\x80\x8b'"), "\"a\\\\b\\u{1}\\u{200b}'\"");
  // Four letters and 57 more make 61 bytes, which is long enough to be removed. Without its first
  // letter the text no longer begins with "blob" and is left as it is.
  std::string long_ticket = "blob" + std::string(57, 'x');  // 61 bytes
  EXPECT_EQ(detail::remove_tickets("\"" + long_ticket + "\" \"" + long_ticket.substr(1) + "\""),
            "\"[ticket removed]\" \"" + long_ticket.substr(1) + "\"");
}

}  // namespace
}  // namespace montaro::commands
