// The core commands through the loopback page host of the running program, against the stand-in
// service: both are real child processes, driven over HTTP as the page drives them.

#include <gtest/gtest.h>

#include "app/documents/documents.hpp"
#include "app/server/api.hpp"
#include "app/server/calls.hpp"
#include "json/parse.hpp"
#include "json/writer.hpp"
#include "service/detail/two_factor.hpp"
#include "tests/support/json_quoted.hpp"
#include "tests/support/running_app.hpp"
#include "tests/support/stand_in_service.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::e2e {
namespace {

namespace fs = std::filesystem;

using test::Reply;
using test::RunningApp;

using test::jq;

struct CodeBody {
  std::string code;
};
// The pointer is never read; its type alone picks this overload for CodeBody.
constexpr auto json_record(const CodeBody*) {
  return json::record<CodeBody>("CodeBody", json::field("code", &CodeBody::code));
}

// A second person, signed in straight against the service.
server::ApiClient sign_in_directly(test::StandInService& service, const std::string& email) {
  // This client has no token and serves only to ask for a code and trade it for a session; the
  // client returned carries that session's token. last_code must be read after auth_start, which
  // makes the service issue the code.
  auto anonymous = server::new_api_client(service.url(), std::nullopt);
  EXPECT_TRUE(server::auth_start(anonymous, email));
  // The 64 b's are this device's endpoint id, by which the sign-out step of a later test
  // recognises it.
  auto session = server::auth_verify(
      anonymous, {email, service.last_code(email), "Other PC", std::string(64, 'b'), std::nullopt});
  // EXPECT is used because ASSERT can only return from void functions. After a failure the token
  // falls back to an empty string instead of being read from a session that isn't there.
  EXPECT_TRUE(session) << session.error().full_text();
  return server::new_api_client(service.url(), session ? session->token : "");
}

class CommandsThroughThePageHost : public test::ProgramTest {};

TEST_F(CommandsThroughThePageHost, ArgumentsStatusAndStartAtLogIn) {
  // With nullopt the program runs without a development profile, which is why app_info must report
  // a null profile and account_status the public service address.
  RunningApp app(*program, dir.path(), std::nullopt);
  Reply unknown = app.ipc("no_such_command");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body, jq("Command no_such_command not found"));
  // The name is percent-decoded to the single byte 0xFF, which isn't valid UTF-8, so the reply
  // shows U+FFFD, the bytes EF BF BD, in its place.
  EXPECT_EQ(app.ipc("%ff").body, jq("Command \xEF\xBF\xBD not found"));
  // Each row pins the whole refusal text: a required key left out, a number where a boolean
  // belongs, a string where an integer belongs, and JSON cut off after its first character.
  struct Case {
    const char* command;
    const char* args;
    const char* reply;
  } cases[] = {
      {"set_autostart", "{}", "command set_autostart missing required key enabled"},
      {"set_autostart", R"({"enabled":1})",
       "invalid args `enabled` for command `set_autostart`: invalid type: integer `1`, expected a "
       "boolean"},
      {"list_members", R"({"workspace":"1"})",
       "invalid args `workspace` for command `list_members`: invalid type: string \"1\", expected "
       "i64"},
      {"app_info", "{",
       "invalid args for command `app_info`: EOF while parsing an object at line 1 column 1"},
  };
  for (const Case& c : cases) {
    Reply reply = app.ipc(c.command, c.args);
    EXPECT_EQ(reply.status, 400) << c.command;
    EXPECT_EQ(reply.body, jq(c.reply)) << c.command;
  }
  // An empty body and a JSON null both count as no arguments.
  for (const char* none : {"", "null"}) EXPECT_EQ(app.ipc("app_info", none).status, 200) << none;
  Reply info = app.ipc("app_info");
  EXPECT_EQ(info.status, 200) << info.body;
  EXPECT_NE(info.body.find("\"version\":" + jq(MONTARO_VERSION)), std::string::npos) << info.body;
  EXPECT_NE(info.body.find("\"profile\":null"), std::string::npos);
  Reply status = app.ipc("account_status");
  EXPECT_NE(status.body.find("\"serverUrl\":\"https://api.montaro.app\",\"signedIn\":false"),
            std::string::npos)
      << status.body;

  fs::path entry = dir / "config" / "autostart" / "app.montaro.desktop.desktop";
  // The reply is the state after the change. Going off, on and off again with the file checked
  // each time shows that the entry follows the switch and isn't left over from before.
  EXPECT_EQ(app.ipc("set_autostart", R"({"enabled":false})").body, "false");
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_EQ(app.ipc("set_autostart", R"({"enabled":true})").body, "true");
  EXPECT_TRUE(fs::exists(entry));
  EXPECT_EQ(app.ipc("set_autostart", R"({"enabled":false})").body, "false");
  EXPECT_FALSE(fs::exists(entry));
}

// The scripted folder chooser of test runs; a run without a development profile never takes it.
TEST_F(CommandsThroughThePageHost, FolderAnswersOnlyForDevelopmentProfiles) {
  fs::create_directories(dir / "Footage");
  // Each line answers one pick. The folder comes first, then the empty line, which counts as a
  // cancelled chooser and gives null; the third pick finds the script used up and is refused.
  test::write_file(dir / "answers", (dir / "Footage").string() + "\n\n");
  const std::vector<std::string> option{"--test-folder-answers", (dir / "answers").string()};
  {
    RunningApp shipped(*program, dir / "shipped", std::nullopt, option);
    Reply answer = shipped.ipc("pick_folder");
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, jq("This window has no folder chooser."));
  }
  RunningApp scripted(*program, dir / "scripted", "dev", option);
  EXPECT_EQ(scripted.ipc("pick_folder").body, jq((dir / "Footage").string()));
  EXPECT_EQ(scripted.ipc("pick_folder").body, "null");
  EXPECT_EQ(scripted.ipc("pick_folder").body, jq("no folder answer is left"));
}

// One program goes from Bob to Ann and back to Bob, and each step builds on the account state left
// by the one before, so the steps can't be reordered.
TEST_F(CommandsThroughThePageHost, SignInWorkspacesAndSignOut) {
  // Without key endpoints a new workspace keeps its plain name, which this test reads back.
  test::StandInService service(dir / "service", {"--without-key-endpoints"});
  RunningApp app(*program, dir.path(), "dev");
  // The event stream has to be open before the first command, or the account-changed it causes
  // could go unseen.
  app.open_events();

  // The address goes in with blanks around it and two slashes after it; the program must trim
  // both, since account_status is then compared with the plain service.url().
  ASSERT_EQ(app.ipc("set_server_url", "{\"url\":" + jq(" " + service.url() + "// ") + "}").body,
            "null");
  EXPECT_TRUE(app.saw("event: account-changed"));
  EXPECT_NE(app.ipc("account_status").body.find("\"serverUrl\":" + jq(service.url())),
            std::string::npos);

  auto other = sign_in_directly(service, "ann@example.com");
  Reply started = app.ipc("sign_in_start", R"({"email":"bob@example.com"})");
  ASSERT_EQ(started.body, "600");
  Reply verified = app.ipc("sign_in_verify", "{\"email\":\"bob@example.com\",\"code\":" +
                                                 jq(service.last_code("bob@example.com")) + "}");
  ASSERT_EQ(verified.status, 200) << verified.body;
  EXPECT_EQ(verified.body, "[]");
  EXPECT_TRUE(app.saw("event: account-changed"));

  EXPECT_EQ(app.ipc("list_workspaces").body, "[]");
  Reply created = app.ipc("create_workspace", R"({"name":"Cuts"})");
  ASSERT_EQ(created.status, 200) << created.body;
  EXPECT_NE(
      created.body.find("\"name\":\"Cuts\",\"role\":\"owner\",\"owner_email\":\"bob@example.com\""),
      std::string::npos);

  // Ann's workspace and her invite, joined from the program with a messy link.
  auto ann_ws = server::post_workspace(other, "Ann's");
  ASSERT_TRUE(ann_ws);
  auto invite = server::api_send<server::Invite>(
      other, server::Method::post,
      "/v1/workspaces/" + std::to_string(ann_ws->id.value) + "/invites",
      server::InviteBody{{}, std::nullopt, std::nullopt, std::nullopt});
  ASSERT_TRUE(invite);
  std::string link =
      "  Montaro://Join/" + invite->code.substr(0, 3) + " " + invite->code.substr(3) + ".q-1 ";
  Reply joined = app.ipc("join_workspace", "{\"code\":" + jq(link) + "}");
  ASSERT_EQ(joined.status, 200) << joined.body;
  EXPECT_NE(joined.body.find("\"role\":\"editor\",\"owner_email\":\"ann@example.com\""),
            std::string::npos);
  Reply members =
      app.ipc("list_members", "{\"workspace\":" + std::to_string(ann_ws->id.value) + "}");
  EXPECT_NE(members.body.find("\"email\":\"bob@example.com\"},\"role\":\"editor\""),
            std::string::npos)
      << members.body;

  // Ann turns two-factor on from her other PC, then signs in here.
  auto setup =
      server::api_send<server::TotpSetup>(other, server::Method::post, "/v1/me/totp/start");
  ASSERT_TRUE(setup);
  // Time-based codes count whole periods since the epoch; with a period of 30 seconds, time 3000
  // would be step 100. The confirm sends the code of this step and the sign-in below that of the
  // next.
  std::int64_t step = std::time(nullptr) / service::detail::k_totp_period;
  ASSERT_TRUE((
      server::api_send<server::TotpOn>(other, server::Method::post, "/v1/me/totp/confirm",
                                       CodeBody{service::detail::totp_code(setup->secret, step)})));
  ASSERT_EQ(app.ipc("sign_in_start", R"({"email":"ann@example.com"})").body, "600");
  // Kept because it is sent twice: first alone, which is answered with totp_required, then
  // together with the two-factor code. The first refusal must not use the emailed code up.
  std::string ann_code = jq(service.last_code("ann@example.com"));
  Reply asked =
      app.ipc("sign_in_verify", "{\"email\":\"ann@example.com\",\"code\":" + ann_code + "}");
  EXPECT_EQ(asked.status, 400);
  EXPECT_EQ(asked.body, jq("totp_required"));
  // The code for step + 1 belongs to a different step from the one spent on the confirm, and it
  // relies on the service accepting a code slightly ahead of the clock.
  Reply with_totp = app.ipc("sign_in_verify",
                            "{\"email\":\"ann@example.com\",\"code\":" + ann_code + ",\"totp\":" +
                                jq(service::detail::totp_code(setup->secret, step + 1)) + "}");
  ASSERT_EQ(with_totp.status, 200) << with_totp.body;
  EXPECT_TRUE(app.saw("event: account-changed"));
  EXPECT_NE(app.ipc("list_workspaces").body.find("\"name\":\"Ann's\""), std::string::npos);

  // Her other PC signs this one out: the next command finds the session gone and forgets it.
  auto me = server::get_me(other);
  ASSERT_TRUE(me);
  for (const server::Device& device : me->devices) {
    // This is the client making the calls; signing it out as well would end its own session
    // partway through the loop.
    if (device.endpoint_id == std::string(64, 'b')) continue;
    ASSERT_TRUE((server::api_send<json::Value>(
        other, server::Method::post,
        "/v1/me/devices/" + std::to_string(device.id.value) + "/signout")));
  }
  Reply gone = app.ipc("list_workspaces");
  EXPECT_EQ(gone.status, 400);
  EXPECT_EQ(gone.body, jq("You were signed out. Please sign in again."));
  EXPECT_TRUE(app.saw("event: account-changed"));
  EXPECT_NE(app.ipc("account_status").body.find("\"signedIn\":false"), std::string::npos);

  // Bob again, for the rest.
  ASSERT_EQ(app.ipc("sign_in_start", R"({"email":"bob@example.com"})").body, "600");
  ASSERT_EQ(app.ipc("sign_in_verify", "{\"email\":\"bob@example.com\",\"code\":" +
                                          jq(service.last_code("bob@example.com")) + "}")
                .status,
            200);
  EXPECT_TRUE(app.saw("event: account-changed"));

  Reply connection = app.ipc("connection_status");
  EXPECT_NE(
      connection.body.find("\"signedIn\":true,\"email\":\"bob@example.com\",\"serverOk\":true"),
      std::string::npos)
      << connection.body;
  Reply report = app.ipc("support_report");
  ASSERT_EQ(report.status, 200);
  // The report comes back as a JSON string, so its line breaks are the two characters backslash
  // and n, and the headings are searched for in that form.
  for (const char* heading :
       {"\\nShared folders:\\n",
        "\\nRecent pulls (id, status, what, attempts, message, detail, route):\\n",
        "\\nNetwork log (last ", "\\nCrashes (last ", "\\nRecent activity:\\n"}) {
    EXPECT_NE(report.body.find(heading), std::string::npos) << heading;
  }
  EXPECT_EQ(report.body.find("127.0.0.1"), std::string::npos);

  // With the service down, connection_status still has to answer and sign_out still has to
  // succeed; afterwards the email stays in the status although nobody is signed in.
  service.stop();
  connection = app.ipc("connection_status");
  EXPECT_NE(connection.body.find("\"serverOk\":false,"), std::string::npos) << connection.body;
  EXPECT_EQ(app.ipc("sign_out").body, "null");
  EXPECT_TRUE(app.saw("event: account-changed"));
  EXPECT_NE(app.ipc("account_status").body.find("\"signedIn\":false,\"email\":\"bob@example.com\""),
            std::string::npos);
}

TEST_F(CommandsThroughThePageHost, TheProgramPublishesItsActivityAfterEachEntryAndAtSignIn) {
  test::StandInService service(dir / "service", {"--without-key-endpoints"});
  RunningApp app(*program, dir.path(), "dev");
  ASSERT_EQ(app.ipc("set_server_url", "{\"url\":" + jq(service.url()) + "}").body, "null");
  const auto sign_in = [&] {
    ASSERT_EQ(app.ipc("sign_in_start", R"({"email":"bob@example.com"})").status, 200);
    Reply verified = app.ipc("sign_in_verify", "{\"email\":\"bob@example.com\",\"code\":" +
                                                   jq(service.last_code("bob@example.com")) + "}");
    ASSERT_EQ(verified.status, 200) << verified.body;
  };
  sign_in();
  Reply created = app.ipc("create_workspace", R"({"name":"Cuts"})");
  ASSERT_EQ(created.status, 200) << created.body;
  auto workspace = json::parse(created.body);
  ASSERT_TRUE(workspace && workspace->find("id")) << created.body;
  const json::Value& id = *workspace->find("id");
  const std::string ws = std::to_string(id.kind() == json::Value::Kind::unsigned_integer
                                            ? static_cast<std::int64_t>(id.as_uint())
                                            : id.as_int());
  Reply series = app.ipc("create_series", "{\"workspace\":" + ws + ",\"name\":\"Shorts\"}");
  ASSERT_EQ(series.status, 200) << series.body;
  // create_series replies with the series' id as a JSON string. For an id ab12 the search below
  // looks for a document whose id starts with "activity:" and ends with ":series:ab12".
  const std::string place = ":series:" + json::parse(series.body)->as_string();

  // Bob on another PC reads the series' activity document once the program's run has written it.
  auto other = sign_in_directly(service, "bob@example.com");
  // Asks the service afresh on every call. A failed request and a missing document both give
  // nullopt, so the polling below simply tries again.
  const auto published = [&]() -> std::optional<server::Doc> {
    auto docs = server::api_send<std::vector<server::Doc>>(other, server::Method::get,
                                                           "/v1/workspaces/" + ws + "/docs");
    if (!docs) return std::nullopt;
    for (auto& doc : *docs) {
      if (doc.id.starts_with("activity:") && doc.id.ends_with(place)) return doc;
    }
    return std::nullopt;
  };
  // The document may be written after the command has answered, so it is polled for, up to 30
  // seconds.
  ASSERT_TRUE(test::wait_for([&] { return published().has_value(); }, std::chrono::seconds(30)));
  EXPECT_NE(published()->body.find("\"text\":\"Created the series Shorts\""), std::string::npos)
      << published()->body;

  // Gone from the service, it is back once a sign-in has answered: that run is waited for.
  ASSERT_TRUE(
      documents::delete_workspace_doc(other, server::WorkspaceId{std::stoll(ws)}, published()->id));
  ASSERT_FALSE(published());
  sign_in();
  // Checked once, without wait_for: polling would also accept a document that came only after the
  // sign-in had answered.
  EXPECT_TRUE(published());
}

TEST_F(CommandsThroughThePageHost, KeyUpkeepRunsFromStartToQuit) {
  test::StandInService service(dir / "service");
  // The save dialog is cancelled once, then answers a file.
  const fs::path key_file = dir / "saved" / "Montaro recovery key.txt";
  fs::create_directories(key_file.parent_path());
  // The empty first line is the cancelled save and the second names the file, so the three saves
  // below answer false, true and a refusal once the script is used up.
  test::write_file(dir / "save-answers", "\n" + key_file.string() + "\n");
  RunningApp app(*program, dir / "home", "dev",
                 {"--test-save-answers", (dir / "save-answers").string()});
  app.open_events();
  ASSERT_EQ(app.ipc("set_server_url", "{\"url\":" + jq(service.url()) + "}").body, "null");

  ASSERT_EQ(app.ipc("sign_in_start", R"({"email":"kim@example.com"})").body, "600");
  ASSERT_EQ(app.ipc("sign_in_verify", "{\"email\":\"kim@example.com\",\"code\":" +
                                          jq(service.last_code("kim@example.com")) + "}")
                .status,
            200);
  // The sign-in wakes a round; as the account's first PC it makes the user key.
  EXPECT_TRUE(app.saw("event: keys-changed"));
  std::string status;
  EXPECT_TRUE(test::wait_for([&] {
    status = app.ipc("e2e_status").body;
    return status.find("\"state\":\"ready\"") != std::string::npos;
  })) << status;
  // A recovery entry must be there already once the state is ready, before e2e_new_recovery is
  // called.
  EXPECT_EQ(status.find("\"recovery\":null"), std::string::npos) << status;

  Reply made = app.ipc("e2e_new_recovery");
  ASSERT_EQ(made.status, 200) << made.body;
  EXPECT_EQ(made.body.size(), 41u);  // 39 characters, quoted
  EXPECT_EQ(app.ipc("e2e_save_recovery").body, "false");
  EXPECT_FALSE(fs::exists(key_file));
  EXPECT_EQ(app.ipc("e2e_save_recovery").body, "true");
  const std::string saved = test::read_file(key_file);
  // substr(1, 39) drops the quotes around the key, which must stand in the file unchanged; other
  // text may surround it.
  EXPECT_NE(saved.find(made.body.substr(1, 39)), std::string::npos) << saved;
  EXPECT_EQ(app.ipc("e2e_save_recovery").body, jq("no save answer is left"));

  // Quitting ends the program although the key upkeep task was waiting for its next round.
  EXPECT_EQ(app.ipc("quit_demo").body, "null");
  EXPECT_TRUE(app.ends());
}

}  // namespace
}  // namespace montaro::e2e
