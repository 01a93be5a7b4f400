/*
 * Runs whole installations against a local TLS host and a temporary install root, with real
 * signing, unpacking and link switching. Only the outermost effects are replaced: stopping and
 * restarting transfers, starting the program and quitting just count or record. `SetUp` offers a
 * good 0.5.0 release to a running 0.4.8; a test then changes one thing, calls `install()` and
 * compares the answer, the counters and the folders in the root.
 */
#include "app/updater/install_update.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/runtime/runtime.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/updater/update_check.hpp"
#include "base/base64.hpp"
#include "platform/updater/install_root.hpp"
#include "platform/updater/testing/release_fixture.hpp"
#include "platform/updater/testing/test_signer.hpp"
#include "tests/support/http_fixture.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::updater {
namespace {

namespace fs = std::filesystem;
namespace pu = platform::updater;
using pu::testing::FixtureEntry;
using test::ScriptedReply;

// Repeats the wording of the installer's own constants, which sit in an unnamed namespace and
// can't be reached from here, so a change to either text has to be made in both places.
constexpr std::string_view k_not_downloaded =
    "The update didn't download or didn't pass its signature check, so nothing was installed: ";
constexpr std::string_view k_did_not_start = "The installer didn't start: ";

std::string text_of(const base::Bytes& bytes) { return {bytes.begin(), bytes.end()}; }

// `bin/montaro_app` has to sit at the same relative path as in the running copy and carry the
// execute bit, or `check_program` turns the release down. The notes file lets a test see that the
// rest of the archive is unpacked too.
std::vector<FixtureEntry> new_program() {
  return {{"bin", FixtureEntry::Kind::folder, "", 0755},
          {"bin/montaro_app", FixtureEntry::Kind::file, "#!/bin/sh\nexit 0\n", 0755},
          {"share/notes.txt", FixtureEntry::Kind::file, "new\n", 0644}};
}

// Where the host serves the release, under the name its signature gives it.
constexpr std::string_view k_release_path = "/montaro-0.5.0-linux-x86_64.tar.gz";

// For 0.5.0 this gives "version:0.5.0 file:montaro-0.5.0-linux-x86_64.tar.gz", whose file part is
// `k_release_path` without its slash.
std::string comment_for(std::string_view version) {
  return "version:" + std::string(version) + " file:montaro-" + std::string(version) +
         "-linux-x86_64.tar.gz";
}

// The update host, the release it offers and its signature, and an install root holding the
// running copy 0.4.8 with `current` naming it.
class InstallUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root() / "0.4.8" / "bin");
    std::ofstream(root() / "0.4.8" / "bin" / "montaro_app") << "old";
    ASSERT_TRUE(pu::switch_current(root(), "0.4.8"));
    offer(pu::testing::make_release(new_program()), comment_for("0.5.0"));
    // Reads the members at each request, so a test that offers something else after `SetUp` needs
    // no new handler.
    host_.set_handler([this](const test::RecordedRequest& request) {
      if (request.target == "/latest.json") return ScriptedReply::with(200, manifest_);
      if (request.target == k_release_path) return ScriptedReply::with(200, archive_);
      return ScriptedReply::with(404, "");
    });
  }

  fs::path root() const { return dir_ / "Montaro"; }

  // Serves these bytes, signed by `key` with `comment`, as version 0.5.0.
  void offer(const base::Bytes& archive, const std::string& comment) {
    // Signs exactly the bytes it serves; a test that wants the two to disagree calls
    // `offer_signed` itself.
    offer_signed(archive, pu::testing::sign_file(key_, archive, comment));
  }
  void offer_signed(const base::Bytes& archive, const std::string& signature_file) {
    archive_ = text_of(archive);
    signature_file_ = signature_file;
    // The manifest carries the whole signature file as base64 text, not the signature bytes alone.
    const std::string signature = base::base64_encode(std::span(
        reinterpret_cast<const std::uint8_t*>(signature_file.data()), signature_file.size()));
    offer_manifest(signature);
  }
  // The manifest's version stays 0.5.0 whatever the signed comment says. `release_path_` is copied
  // into the text here, so setting it later has no effect until the next offer.
  void offer_manifest(const std::string& signature) {
    manifest_ = R"({"version":"0.5.0","notes":"N","pub_date":"2026-12-01",)"
                R"("platforms":{"linux-x86_64":{"url":")" +
                host_.url() + release_path_ + R"(","signature":")" + signature + R"("}}})";
  }

  InstallParts parts() {
    InstallParts p{runtime_, state_};
    p.settings = [this]() -> base::Result<UpdaterSettings> {
      UpdaterSettings s;
      s.endpoint = host_.url() + "/latest.json";
      s.public_key = key_.configured_text();
      s.current_version = "0.4.8";
      s.ca_file = host_.ca_file();
      return s;
    };
    p.check = [](const UpdaterSettings& s) { return check_for_update(s); };
    p.changed = [this] { ++changed_; };
    p.demo = demo_;
    // Uses the real lookup on the running copy's path, so a test can take the place away by
    // pointing `current` elsewhere.
    p.place = [this] { return install_place_of(root() / "0.4.8" / "bin" / "montaro_app"); };
    // The second argument holds a space, which shows that arguments are passed on one by one and
    // not joined and split again.
    p.arguments = {"--headless", "--profile file"};
    p.stop_transfers = [this]() -> boost::asio::awaitable<void> {
      ++stopped_;
      // Lets a test act while an installation is half done and still holds its claim; most tests
      // leave it empty.
      if (during_stop_) co_await during_stop_();
    };
    p.restart_transfers = [this]() -> boost::asio::awaitable<void> {
      ++restarted_;
      co_return;
    };
    p.start_program = [this](const fs::path& program,
                             const std::vector<std::string>& arguments) -> base::Status {
      // What `current` names while the program starts.
      current_at_start_ = pu::current_folder(root()).value().value_or("");
      started_.push_back(program);
      started_arguments_ = arguments;
      // Refuses only after recording the call, so a failing start still shows which program was
      // tried and what `current` named then.
      if (start_fails_) return base::fail("the system refused");
      return {};
    };
    p.quit = [this] { ++quit_; };
    return p;
  }

  // Blocks until the coroutine has ended, so the tests read the counters and lists after the
  // installation has finished with them.
  base::Result<std::string> install() {
    return runtime::wait_for_coroutine(runtime_, install_update(parts()));
  }

  std::vector<std::string> root_entries() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(root())) {
      names.push_back(entry.path().filename().string());
    }
    // Directory order is unspecified; sorting lets tests compare whole lists, with the version
    // folders ahead of `current`.
    std::sort(names.begin(), names.end());
    return names;
  }

  // Nothing unpacked and nothing stopped: the running copy is as it was.
  void expect_untouched() {
    // Anything left over from unpacking would appear as a third name. `changed_` is not looked at
    // here, because an installation that finds nothing newer does raise it.
    EXPECT_EQ(root_entries(), (std::vector<std::string>{"0.4.8", "current"}));
    EXPECT_EQ(pu::current_folder(root()).value(), "0.4.8");
    EXPECT_EQ(stopped_, 0);
    EXPECT_TRUE(started_.empty());
    EXPECT_EQ(quit_, 0);
  }

  // Members are destroyed in reverse order, so the runtime goes before the host and the folder
  // that its work uses.
  test::TempDir dir_;
  test::HttpFixture host_{test::Transport::tls};
  pu::testing::TestKey key_ = pu::testing::make_test_key();
  std::string manifest_;
  std::string release_path_{k_release_path};
  std::string archive_;
  std::string signature_file_;
  runtime::Runtime runtime_{1, 2};
  UpdateState state_;
  bool demo_ = false;
  bool start_fails_ = false;
  std::function<boost::asio::awaitable<void>()> during_stop_;
  int changed_ = 0;
  int stopped_ = 0;
  int restarted_ = 0;
  int quit_ = 0;
  std::vector<fs::path> started_;
  std::vector<std::string> started_arguments_;
  std::string current_at_start_;
};

TEST_F(InstallUpdate, NothingNewerEmptiesTheKnownUpdateAndTellsThePage) {
  (void)state_.replace_known(UpdateInfo{"0.5.0", "0.4.8", std::nullopt});
  // Offers the very version that is running, so the answer comes before any download and the url
  // is not fetched.
  manifest_ = R"({"version":"0.4.8","pub_date":"2026-12-01",)"
              R"("platforms":{"linux-x86_64":{"url":"https://h/l","signature":"c2ln"}}})";
  auto answer = install();
  ASSERT_TRUE(answer) << answer.error().full_text();
  EXPECT_EQ(*answer, "Montaro is up to date.");
  EXPECT_EQ(state_.known(), std::nullopt);
  EXPECT_EQ(changed_, 1);
  expect_untouched();
}

TEST_F(InstallUpdate, AFailedCheckSaysSoAndChangesNothing) {
  (void)state_.replace_known(UpdateInfo{"0.5.0", "0.4.8", std::nullopt});
  // Not JSON, so the check itself fails and no update is read from it.
  manifest_ = "<html>";
  auto answer = install();
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().full_text().starts_with("Couldn't check for updates: "))
      << answer.error().full_text();
  // A failed check returns before `replace_known`, so the update known from earlier stays and no
  // change is announced.
  EXPECT_TRUE(state_.known().has_value());
  EXPECT_EQ(changed_, 0);
  expect_untouched();
}

TEST_F(InstallUpdate, TheSignedReleaseIsInstalledAndTheNewProgramStartedWithTheArguments) {
  // Puts the fixture's signature file through `minisign_accepts` first, over the same bytes the
  // host serves, so the installation below starts from a signature known to fit.
  const base::Bytes served(archive_.begin(), archive_.end());
  EXPECT_TRUE(
      pu::testing::minisign_accepts(dir_.path(), key_.public_file(), served, signature_file_));
  auto answer = install();
  ASSERT_TRUE(answer) << answer.error().full_text();
  EXPECT_EQ(*answer, k_installing);
  EXPECT_EQ(stopped_, 1);
  EXPECT_EQ(restarted_, 0);
  ASSERT_EQ(started_.size(), 1u);
  EXPECT_EQ(started_[0], root() / "0.5.0" / "bin" / "montaro_app");
  EXPECT_EQ(started_arguments_, (std::vector<std::string>{"--headless", "--profile file"}));
  // Recorded inside `start_program`, which proves that the link was switched before the start and
  // not after it.
  EXPECT_EQ(current_at_start_, "0.5.0");
  EXPECT_EQ(quit_, 1);
  EXPECT_EQ(pu::current_folder(root()).value(), "0.5.0");
  // The old version's folder stays beside the new one.
  EXPECT_EQ(root_entries(), (std::vector<std::string>{"0.4.8", "0.5.0", "current"}));
  std::ifstream notes(root() / "0.5.0" / "share" / "notes.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(notes), {}), "new\n");
}

TEST_F(InstallUpdate, TheDemoDownloadsAndChecksButInstallsNothing) {
  demo_ = true;
  auto answer = install();
  ASSERT_TRUE(answer) << answer.error().full_text();
  // The size in the sentence is that of the compressed archive as served, not of the unpacked
  // files.
  EXPECT_EQ(*answer, "Demo: version 0.5.0 downloaded and its signature checked (" +
                         std::to_string(archive_.size()) + " bytes). Not installed.");
  // The demo answer comes before the place is looked up, so neither the root nor the transfers are
  // touched.
  expect_untouched();
}

struct BadRelease {
  const char* name;
  // Takes the base fixture because the derived one needs this type as its parameter and is
  // declared after it. The cases cast down, which holds because the test passes its own
  // `InstallUpdateRefuses` object.
  std::function<void(InstallUpdate&)> offer;
};

// The using declarations make protected members public, since the case lambdas stand outside the
// class and couldn't reach them otherwise.
class InstallUpdateRefuses : public InstallUpdate,
                             public ::testing::WithParamInterface<BadRelease> {
 public:
  using InstallUpdate::archive_;
  using InstallUpdate::key_;
  using InstallUpdate::offer;
  using InstallUpdate::offer_manifest;
  using InstallUpdate::offer_signed;
  using InstallUpdate::release_path_;
};

TEST_P(InstallUpdateRefuses, BeforeAnythingIsUnpackedOrStopped) {
  GetParam().offer(*this);
  auto answer = install();
  ASSERT_FALSE(answer);
  const std::string text = answer.error().full_text();
  EXPECT_TRUE(text.starts_with(k_not_downloaded)) << text;
  // The page shows the answer as one sentence, so the cause added after the prefix must not bring
  // a line break.
  EXPECT_EQ(text.find('\n'), std::string::npos) << text;
  expect_untouched();
  // The entry `../../evil`, taken from Montaro/0.5.0, would land right here: one step up is
  // Montaro, the second is the temporary folder. `root_entries` wouldn't show it.
  EXPECT_FALSE(fs::exists(dir_ / "evil"));
}

base::Bytes release() { return pu::testing::make_release(new_program()); }

INSTANTIATE_TEST_SUITE_P(
    Cases, InstallUpdateRefuses,
    ::testing::Values(
        BadRelease{"SignatureNotBase64",
                   [](InstallUpdate& fix) {
                     // Percent signs are outside the base64 alphabet, so decoding already fails.
                     static_cast<InstallUpdateRefuses&>(fix).offer_manifest("%%%");
                   }},
        BadRelease{"SignatureNotASignature",
                   [](InstallUpdate& fix) {
                     static_cast<InstallUpdateRefuses&>(fix).offer_manifest("c2ln");
                   }},
        BadRelease{"AnotherKey",
                   [](InstallUpdate& fix) {
                     // A well-formed signature over the right bytes with the right comment; only
                     // the key differs from the one in the settings.
                     auto other = pu::testing::make_test_key();
                     auto bytes = release();
                     static_cast<InstallUpdateRefuses&>(fix).offer_signed(
                         bytes, pu::testing::sign_file(other, bytes, comment_for("0.5.0")));
                   }},
        BadRelease{"AChangedByte",
                   [](InstallUpdate& fix) {
                     auto& self = static_cast<InstallUpdateRefuses&>(fix);
                     auto bytes = release();
                     // Signed before the change below, so the signature belongs to the bytes as
                     // they were.
                     const std::string signature =
                         pu::testing::sign_file(self.key_, bytes, comment_for("0.5.0"));
                     // Flips the lowest bit of the middle byte, which changes the content and
                     // keeps the length.
                     bytes[bytes.size() / 2] ^= 0x01;
                     self.offer_signed(bytes, signature);
                   }},
        BadRelease{"AnOlderSignedVersion",
                   [](InstallUpdate& fix) {
                     // The manifest still says 0.5.0, while the signed comment says 0.4.7 and
                     // names that version's file.
                     static_cast<InstallUpdateRefuses&>(fix).offer(release(), comment_for("0.4.7"));
                   }},
        BadRelease{"TheRunningVersionSignedAgain",
                   [](InstallUpdate& fix) {
                     // Equal to the running version, so this covers the boundary that the 0.4.7
                     // case leaves open.
                     static_cast<InstallUpdateRefuses&>(fix).offer(release(), comment_for("0.4.8"));
                   }},
        BadRelease{"ASignatureForAnotherFile",
                   [](InstallUpdate& fix) {
                     // The version is the offered one, so only the file name is left to refuse on.
                     static_cast<InstallUpdateRefuses&>(fix).offer(
                         release(), "version:0.5.0 file:other.tar.gz");
                   }},
        BadRelease{"AnEntryLeadingOut",
                   [](InstallUpdate& fix) {
                     auto entries = new_program();
                     // Listed and signed like the other entries, so the path itself has to be the
                     // reason for refusal.
                     entries.push_back({"../../evil", FixtureEntry::Kind::file, "x", 0755});
                     static_cast<InstallUpdateRefuses&>(fix).offer(
                         pu::testing::make_release(entries), comment_for("0.5.0"));
                   }},
        BadRelease{"ALink",
                   [](InstallUpdate& fix) {
                     auto entries = new_program();
                     // From Montaro/0.5.0/bin the three steps up lead to 0.5.0, to Montaro and
                     // then out to the temporary folder.
                     entries.push_back({"bin/out", FixtureEntry::Kind::symlink, "../../..", 0777});
                     static_cast<InstallUpdateRefuses&>(fix).offer(
                         pu::testing::make_release(entries), comment_for("0.5.0"));
                   }},
        BadRelease{"AFileNotInTheList",
                   [](InstallUpdate& fix) {
                     auto entries = new_program();
                     // Taken before the extra file is added, so the list leaves out `bin/extra`
                     // while the archive holds it. The archive is then packed with `make_tar_gz`,
                     // with this list put in by hand.
                     auto listed = pu::testing::digest_list_of(entries);
                     entries.push_back({"bin/extra", FixtureEntry::Kind::file, "x", 0755});
                     entries.push_back({"SHA256SUMS", FixtureEntry::Kind::file, listed, 0644});
                     static_cast<InstallUpdateRefuses&>(fix).offer(
                         pu::testing::make_tar_gz(entries), comment_for("0.5.0"));
                   }},
        BadRelease{"TheArchiveNotThere",
                   [](InstallUpdate& fix) {
                     auto& self = static_cast<InstallUpdateRefuses&>(fix);
                     // Has to come before the offer, which writes the path into the manifest. The
                     // handler knows no such target and answers 404.
                     self.release_path_ = "/gone.tar.gz";
                     self.offer(release(), comment_for("0.5.0"));
                   }}),
    [](const auto& named) { return std::string(named.param.name); });

TEST_F(InstallUpdate, ACopyOutsideAnInstallRootRefuses) {
  // A build tree: the program's folder has no `current` beside it.
  fs::create_directories(dir_ / "build");
  // The program file needn't exist: the lookup goes by the path and the links above it.
  EXPECT_EQ(install_place_of(dir_ / "build" / "montaro_app"), std::nullopt);
  // `current` names another folder than the running one.
  fs::create_directories(root() / "0.4.9");
  // The running copy is still 0.4.8, so the climb finds `current` in its parent naming 0.4.9 and
  // passes on without a match.
  ASSERT_TRUE(pu::switch_current(root(), "0.4.9"));
  auto answer = install();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().full_text(),
            "This copy of Montaro wasn't installed by its installer, so it can't update itself.");
  EXPECT_EQ(stopped_, 0);
  // The place is looked up after the download and before unpacking, so no new folder is made.
  EXPECT_FALSE(fs::exists(root() / "0.5.0"));
}

TEST_F(InstallUpdate, ThePlaceOfAProgramDeeperInItsFolder) {
  // `bin` is tried first and doesn't match, since 0.4.8 holds no `current`; the next folder up
  // does.
  auto place = install_place_of(root() / "0.4.8" / "bin" / "montaro_app");
  ASSERT_TRUE(place);
  EXPECT_EQ(place->root, root());
  EXPECT_EQ(place->running_folder, "0.4.8");
  EXPECT_EQ(place->program_in_folder, fs::path("bin") / "montaro_app");
}

TEST_F(InstallUpdate, ASecondInstallationWhileOneRunsIsRefused) {
  std::optional<base::Result<std::string>> second;
  during_stop_ = [this, &second]() -> boost::asio::awaitable<void> {
    during_stop_ = nullptr;
    second = co_await install_update(parts());
  };
  auto first = install();
  ASSERT_TRUE(first) << first.error().full_text();
  ASSERT_TRUE(second.has_value());
  ASSERT_FALSE(*second);
  EXPECT_EQ(second->error().full_text(), "An update is already being installed.");
  // Only the first installation got as far as starting the program.
  EXPECT_EQ(started_.size(), 1u);
  // Once over, the next one may run.
  auto again = install();
  // This one fails for another reason: `current` now names 0.5.0 while the running path is still
  // in 0.4.8, so it has no place. Any answer but the "already" one shows that the claim was given
  // up.
  ASSERT_FALSE(again);
  EXPECT_NE(again.error().full_text(), "An update is already being installed.");
}

TEST_F(InstallUpdate, AFailedStartPutsEverythingBackAndStartsTheTransfersAgain) {
  start_fails_ = true;
  auto answer = install();
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().full_text(), std::string(k_did_not_start) + "the system refused");
  // The switch did happen before the start was refused; the next two checks show it undone and the
  // new folder removed.
  EXPECT_EQ(current_at_start_, "0.5.0");
  EXPECT_EQ(pu::current_folder(root()).value(), "0.4.8");
  EXPECT_EQ(root_entries(), (std::vector<std::string>{"0.4.8", "current"}));
  EXPECT_EQ(stopped_, 1);
  // Matches the single stop, so the transfers aren't left halted after the failure.
  EXPECT_EQ(restarted_, 1);
  EXPECT_EQ(quit_, 0);
}

TEST_F(InstallUpdate, AReleaseWithoutTheProgramStopsNothing) {
  // Signed and listed correctly, so it is unpacked in full and fails only when the program is
  // looked for at bin/montaro_app.
  offer(pu::testing::make_release({{"other", FixtureEntry::Kind::file, "x", 0755}}),
        comment_for("0.5.0"));
  auto answer = install();
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().full_text().starts_with(k_did_not_start))
      << answer.error().full_text();
  // Holds because the unpacked 0.5.0 folder is removed again and this look comes before the
  // transfers are stopped.
  expect_untouched();
}

}  // namespace
}  // namespace montaro::updater
