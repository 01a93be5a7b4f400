// Folder metadata through GIO and GVfs: on a private session bus with the metadata daemon a value
// is written, read back and removed, and a link's target is never touched; without the daemon
// every call says metadata is not supported. Each case runs in a fresh process, because GIO picks
// its file system back end once per process.

#include "platform/folder_metadata.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "tests/support/gvfs_home.hpp"
#include "tests/support/private_bus.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::platform {
namespace {

namespace fs = std::filesystem;
using Values = std::map<std::string, std::string>;

void metadata_check(bool condition, const std::string& what) {
  if (condition) return;
  std::fprintf(stderr, "check failed: %s\n", what.c_str());
  std::exit(1);
}

Values values_of(const fs::path& folder) {
  auto read = read_folder_metadata(folder, {"custom-icon", "note"});
  metadata_check(read.ok(), "reading " + folder.string());
  return *read;
}

void round_trip_on_a_private_bus() {
  test::TempDir dir;
  auto bus = test::SessionBus::start(dir / "bus", test::own_home(dir.path()));
  metadata_check(bus.ok(), "no session bus");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);
  const fs::path folder = dir / "Footage";
  const fs::path link = dir / "Linked";
  fs::create_directories(folder);
  fs::create_directory_symlink(folder, link);

  metadata_check(folder_metadata_available(folder), "not available");
  metadata_check(write_folder_metadata(folder, "custom-icon", "file:///i.svg").ok(), "write");
  metadata_check(values_of(folder) == Values{{"custom-icon", "file:///i.svg"}}, "read back");
  metadata_check(remove_folder_metadata(folder, "custom-icon").ok(), "remove");
  metadata_check(remove_folder_metadata(folder, "custom-icon").ok(), "remove again");
  metadata_check(values_of(folder).empty(), "removed");

  metadata_check(write_folder_metadata(link, "note", "on the link").ok(), "write on a link");
  metadata_check(values_of(folder).empty(), "the link's target got the value");
  std::exit(0);
}

void unsupported_without_the_daemon() {
  test::TempDir dir;
  test::own_home(dir.path());
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "none").string()).c_str(), 1);
  metadata_check(!folder_metadata_available(dir.path()), "available without a daemon");
  const auto written = write_folder_metadata(dir.path(), "custom-icon", "file:///i.svg");
  metadata_check(!written && written.error().code() == FolderMetadataError::not_supported,
                 "a write is not refused as unsupported");
  const auto removed = remove_folder_metadata(dir.path(), "custom-icon");
  metadata_check(!removed && removed.error().code() == FolderMetadataError::not_supported,
                 "a removal is not refused as unsupported");
  metadata_check(values_of(dir.path()).empty(), "values without a daemon");
  std::exit(0);
}

TEST(FolderMetadata, RoundTripOnAPrivateBusNeverThroughALink) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(round_trip_on_a_private_bus(), testing::ExitedWithCode(0), "");
}

TEST(FolderMetadata, UnsupportedWithoutTheDaemon) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(unsupported_without_the_daemon(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace montaro::platform
