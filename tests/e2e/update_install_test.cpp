// Installing an update in the running program, from a stand-in update host over HTTPS with a test
// CA and a key made by the test: the program runs from an install root the test made, as
// <root>/current/montaro_app with `current` naming 0.4.8. The release holds a tiny program at the
// same place that writes down its arguments and ends.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/base64.hpp"
#include "platform/updater/testing/release_fixture.hpp"
#include "platform/updater/testing/test_signer.hpp"
#include "tests/support/http_fixture.hpp"
#include "tests/support/json_quoted.hpp"
#include "tests/support/reply_json.hpp"
#include "tests/support/running_app.hpp"

namespace montaro::e2e {
namespace {

namespace fs = std::filesystem;
namespace pu = platform::updater;
using namespace std::chrono_literals;
using pu::testing::FixtureEntry;
using test::ScriptedReply;

// Writes its arguments, one a line, beside itself.
constexpr const char* k_recording_program =
    "#!/bin/sh\n"
    "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$(dirname \"$0\")/arguments.txt\"\n";

// A file that can't be opened reads as empty, so a caller that polls can treat it as not written
// yet.
std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

constexpr std::string_view k_release_path = "/montaro-0.5.0-linux-x86_64.tar.gz";

// Reads the link's own text, such as "0.4.8", without following it. With the error code, a missing
// link gives an empty string, which fails a comparison instead of throwing.
std::string current_of(const fs::path& root) {
  std::error_code error;
  return fs::read_symlink(root / "current", error).string();
}

// Each test calls offer() before it starts the program, because the host answers from manifest_
// and archive_ as they stand when a request arrives. The program learns of the host in two ways:
// the address through the environment, the CA and public key through the file named in
// arguments().
class UpdateInstall : public test::ProgramTest {
 protected:
  void SetUp() override {
    test::ProgramTest::SetUp();
    // A skip in the base class returns from its own SetUp only, so without this check the rest
    // would still run.
    if (IsSkipped()) return;
    fs::create_directories(root() / "0.4.8");
    fs::copy_file(*program, root() / "0.4.8" / "montaro_app");
    // The target is relative, so the link leads to the folder beside it and current_of can compare
    // the bare version.
    fs::create_directory_symlink("0.4.8", root() / "current");
    host_file_ = dir / "update-host.json";
    // The temporary stream closes at the end of this statement, so the file is complete before a
    // program reads it.
    std::ofstream(host_file_) << nlohmann::json{
        {"caFile", host_.ca_file()},
        {"publicKey",
         key_.configured_text()}}.dump();
    host_.set_handler([this](const test::RecordedRequest& request) {
      if (request.target == "/latest.json") return ScriptedReply::with(200, manifest_);
      if (request.target == k_release_path) return ScriptedReply::with(200, archive_);
      return ScriptedReply::with(404, "");
    });
  }

  fs::path root() const { return dir / "Montaro"; }

  // The release 0.5.0 with `program_text` as its montaro_app, signed with the test's key for
  // the file `signed_file`, served as the file k_release_path names.
  void offer(const std::string& program_text,
             std::string_view signed_file = k_release_path.substr(1)) {
    // The mode makes the packed program executable, as the installed copy has to be started.
    const base::Bytes archive =
        pu::testing::make_release({{"montaro_app", FixtureEntry::Kind::file, program_text, 0755}});
    archive_.assign(archive.begin(), archive.end());
    // The signed text names a version and a file. By default that is "version:0.5.0
    // file:montaro-0.5.0-linux-x86_64.tar.gz", the same name the URL ends in.
    const std::string signature = pu::testing::sign_file(
        key_, archive, "version:0.5.0 file:" + std::string(signed_file));
    // Holds for another signed_file too: the signature itself is good, so a refusal in that test
    // comes from the name.
    ASSERT_TRUE(pu::testing::minisign_accepts(dir.path(), key_.public_file(), archive, signature));
    const std::string encoded = base::base64_encode(
        std::span(reinterpret_cast<const std::uint8_t*>(signature.data()), signature.size()));
    manifest_ = nlohmann::json{
        {"version", "0.5.0"},
        {"pub_date", "2026-12-01"},
        {"url", host_.url() + std::string(k_release_path)},
        {"signature",
         encoded}}.dump();
  }

  std::vector<std::string> arguments() const { return {"--test-update-host", host_file_.string()}; }

  test::HttpFixture host_{test::Transport::tls};
  pu::testing::TestKey key_ = pu::testing::make_test_key();
  // Must stay below host_: members are built in order of declaration, and this one needs the
  // host's URL.
  test::EnvGuard update_url_{"MONTARO_UPDATE_URL", host_.url() + "/latest.json"};
  fs::path host_file_;
  std::string manifest_;
  std::string archive_;
};

TEST_F(UpdateInstall, TheNewCopyStartsWithTheSameArgumentsAndTheOldOneEndsWithZero) {
  offer(k_recording_program);
  // Started through the link, as an installed copy is, so the update has an install root to
  // switch.
  test::RunningApp app(root() / "current" / "montaro_app", dir.path(), "dev", arguments());
  (void)app.ipc("install_update", "{}", 120s);  // the program may end before it answers
  ASSERT_TRUE(app.ends(60s));
  ASSERT_TRUE(app.exit_status());
  EXPECT_EQ(app.exit_status()->code, 0);
  EXPECT_EQ(current_of(root()), "0.5.0");
  const fs::path recorded = root() / "0.5.0" / "arguments.txt";
  // The new copy writes on its own time after the old one ended, and its shell creates the file
  // before the first printf fills it, so existence alone isn't enough.
  ASSERT_TRUE(test::wait_for([&] { return fs::exists(recorded) && !read_text(recorded).empty(); }));
  // One argument a line: the last two are those from arguments(), which shows the new copy got the
  // same host file.
  EXPECT_EQ(read_text(recorded), "--headless\n--test-update-host\n" + host_file_.string() + "\n");
  // The old version's folder stays after the switch.
  EXPECT_TRUE(fs::exists(root() / "0.4.8" / "montaro_app"));
}

TEST_F(UpdateInstall, AStartThatFailsAfterTheStopLeavesTheOldCopyRunningWithItsTransfers) {
  // Its interpreter isn't there: the start fails only once the transfers were stopped.
  offer("#!/no/such/interpreter\n");
  test::RunningApp app(root() / "current" / "montaro_app", dir.path(), "dev", arguments());
  // Waits for the engine first, so that the check after each failed attempt shows it running again
  // and not merely still starting.
  ASSERT_TRUE(test::wait_for(
      [&] { return test::json_of(app.ipc("connection_status")).value("engineStarted", false); },
      60s));
  // The second round shows that a failed attempt leaves nothing behind that changes the next one.
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    const test::Reply answer = app.ipc("install_update", "{}", 120s);
    // Parsing without exceptions turns a bad body into a value that is no string, so the assertion
    // below can print the body.
    const nlohmann::json text = nlohmann::json::parse(answer.body, nullptr, false);
    ASSERT_TRUE(text.is_string()) << answer.body;
    EXPECT_TRUE(text.get<std::string>().starts_with("The installer didn't start: ")) << answer.body;
    EXPECT_EQ(current_of(root()), "0.4.8");
    EXPECT_FALSE(fs::exists(root() / "0.5.0"));
    // Zero wait: asks whether the program has ended by now.
    EXPECT_FALSE(app.ends(0ms));
    EXPECT_TRUE(test::json_of(app.ipc("connection_status")).value("engineStarted", false));
  }
}

TEST_F(UpdateInstall, ACopyRunFromTheBuildTreeRefusesAndRunsOn) {
  offer(k_recording_program);
  // Runs the built program itself, not the copy under root(). The install root still exists, so
  // the checks below can show it was left alone.
  test::RunningApp app(*program, dir.path(), "dev", arguments());
  const test::Reply answer = app.ipc("install_update", "{}", 120s);
  EXPECT_EQ(answer.body, test::jq("This copy of Montaro wasn't installed by its installer, so it "
                                  "can't update itself."));
  EXPECT_FALSE(app.ends(0ms));
  EXPECT_EQ(current_of(root()), "0.4.8");
  EXPECT_FALSE(fs::exists(root() / "0.5.0"));
}

TEST_F(UpdateInstall, AReleaseSignedForAnotherFileIsNotInstalled) {
  // The archive and its key are the usual ones. Only the signed text differs: it says
  // "file:other.tar.gz" while the URL still names the 0.5.0 archive.
  offer(k_recording_program, "other.tar.gz");
  test::RunningApp app(root() / "current" / "montaro_app", dir.path(), "dev", arguments());
  const test::Reply answer = app.ipc("install_update", "{}", 120s);
  const nlohmann::json text = nlohmann::json::parse(answer.body, nullptr, false);
  ASSERT_TRUE(text.is_string()) << answer.body;
  // Compares the fixed start of the message, as the reason after the colon may vary.
  EXPECT_TRUE(text.get<std::string>().starts_with(
      "The update didn't download or didn't pass its signature check, so nothing was installed: "))
      << answer.body;
  EXPECT_FALSE(app.ends(0ms));
  EXPECT_EQ(current_of(root()), "0.4.8");
  EXPECT_FALSE(fs::exists(root() / "0.5.0"));
}

TEST_F(UpdateInstall, TheDemoTellsTheExactSizeAndInstallsNothing) {
  offer(k_recording_program);
  test::TempDir prefs;
  // Set before the program starts, since a child takes its environment at its start.
  test::EnvGuard demo{"MONTARO_RESOLVE_PREFS", prefs.path().string()};
  test::RunningApp app(root() / "current" / "montaro_app", dir.path(), "dev", arguments());
  const test::Reply answer = app.ipc("install_update", "{}", 120s);
  // The size is that of the archive the host serves, so the message must give the exact byte
  // count.
  EXPECT_EQ(answer.body, test::jq("Demo: version 0.5.0 downloaded and its signature checked (" +
                                  std::to_string(archive_.size()) + " bytes). Not installed."));
  EXPECT_EQ(current_of(root()), "0.4.8");
  EXPECT_FALSE(fs::exists(root() / "0.5.0"));
}

}  // namespace
}  // namespace montaro::e2e
