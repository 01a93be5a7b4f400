#include "app/startup/startup_steps.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/test_support.hpp"

namespace montaro::startup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

TEST(StartupSteps, ProfileValidity) {
  struct {
    const char* value;
    std::optional<std::string> profile;
  } cases[] = {
      {nullptr, std::nullopt}, {"", std::nullopt},       {"dev1", "dev1"},
      {"A9z", "A9z"},          {"dev-1", std::nullopt},  {"dev 1", std::nullopt},
      {"dév", std::nullopt},   {" dev", std::nullopt},   {"dev_1", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    EXPECT_EQ(development_profile(c.value), c.profile);
  }
  EXPECT_EQ(data_folder_path("/d", std::nullopt), "/d/app.montaro.desktop");
  EXPECT_EQ(data_folder_path("/d", "dev1"), "/d/app.montaro.desktop/profiles/dev1");
}

TEST(StartupSteps, ReviewCopiesOlderThanThirtyDaysGo) {
  test::TempDir dir;
  auto now = fs::file_time_type::clock::now();
  auto make = [&](const char* name, std::optional<fs::file_time_type> ready,
                  fs::file_time_type folder_time) {
    fs::path clip = dir / "review" / name;
    fs::create_directories(clip);
    if (ready) {
      test::write_file(clip / "ready.json", "{}");
      fs::last_write_time(clip / "ready.json", *ready);
    }
    fs::last_write_time(clip, folder_time);
  };
  constexpr auto days30 = std::chrono::hours(24 * 30);
  make("old", now - days30 - 1s, now);
  make("exactly", now - days30, now - days30 - 10s);  // ready.json decides, not the folder
  make("almost", now - days30 + 1h, now);
  make("future", now + 1h, now);
  make("no-ready-old", std::nullopt, now - days30 - 1s);
  make("no-ready-new", std::nullopt, now - 1h);
  test::write_file(dir / "review" / "stray-file", "x");
  fs::last_write_time(dir / "review" / "stray-file", now - days30 * 2);

  remove_old_review_copies(dir.path(), now);
  EXPECT_FALSE(fs::exists(dir / "review" / "old"));
  EXPECT_TRUE(fs::exists(dir / "review" / "exactly"));
  EXPECT_TRUE(fs::exists(dir / "review" / "almost"));
  EXPECT_TRUE(fs::exists(dir / "review" / "future"));
  EXPECT_FALSE(fs::exists(dir / "review" / "no-ready-old"));
  EXPECT_TRUE(fs::exists(dir / "review" / "no-ready-new"));
  EXPECT_TRUE(fs::exists(dir / "review" / "stray-file"));
  remove_old_review_copies(dir / "missing", now);  // nothing to list: nothing happens
}

TEST(StartupSteps, NetworkLogRollsOverAboveFourMiB) {
  for (std::uintmax_t size : {std::uintmax_t{4194304}, std::uintmax_t{4194305}}) {
    SCOPED_TRACE(size);
    test::TempDir dir;
    test::write_file(dir / "network.old.log", "older");
    { std::ofstream(dir / "network.log").close(); }
    fs::resize_file(dir / "network.log", size);
    roll_network_log(dir.path());
    bool rolled = size > 4194304;
    EXPECT_EQ(fs::exists(dir / "network.log"), !rolled);
    EXPECT_EQ(fs::file_size(dir / "network.old.log"), rolled ? size : 5u);
  }
}

TEST(StartupSteps, OldEncoderFolderGoesOnlyWhenItHoldsTheEncoder) {
  test::TempDir dir;
  fs::create_directories(dir / "ffmpeg");
  test::write_file(dir / "ffmpeg" / "notes.txt", "x");
  remove_old_encoder_folder(dir.path());
  EXPECT_TRUE(fs::exists(dir / "ffmpeg"));
  test::write_file(dir / "ffmpeg" / "ffmpeg.exe", "x");
  remove_old_encoder_folder(dir.path());
  EXPECT_FALSE(fs::exists(dir / "ffmpeg"));
}

TEST(StartupSteps, AutostartArgumentIsExact) {
  EXPECT_TRUE(started_by_autostart({"/usr/bin/montaro_app", "--autostart"}));
  EXPECT_TRUE(started_by_autostart({"--autostart"}));
  EXPECT_FALSE(started_by_autostart({"/usr/bin/montaro_app", "--Autostart", "--autostart=1"}));
}

TEST(StartupSteps, TestCaFileMustHoldACertificate) {
  test::TempDir dir;
  test::write_file(dir / "ca.pem", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
  test::write_file(dir / "key.pem", "-----BEGIN PRIVATE KEY-----\nMIIB\n-----END PRIVATE KEY-----\n");
  const struct {
    fs::path file;
    std::string error;
  } cases[] = {
      {dir / "ca.pem", ""},
      {dir / "key.pem", (dir / "key.pem").string() + " holds no certificate"},
      {dir / "none.pem", "can't read " + (dir / "none.pem").string()},
  };
  for (const auto& c : cases) {
    auto checked = check_test_ca(c.file);
    EXPECT_EQ(checked ? "" : checked.error().message(), c.error) << c.file;
  }
}

}  // namespace
}  // namespace montaro::startup
