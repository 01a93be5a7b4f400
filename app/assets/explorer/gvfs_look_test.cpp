// The folder look through the real desktop metadata: GVfs's metadata daemon on a private session
// bus, with the home and XDG folders in the test's folder. Each case runs in a fresh process of
// its own, because GIO picks its file system back end once per process.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "app/assets/explorer/explorer_entry.hpp"
#include "platform/folder_metadata.hpp"
#include "platform/process.hpp"
#include "tests/support/gvfs_home.hpp"
#include "tests/support/private_bus.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::assets::explorer {
namespace {

namespace fs = std::filesystem;

using Look = std::map<std::string, std::string>;

// A failed check ends the case's process with the reason on standard error.
#define LOOK_CHECK(condition, what)                                          \
  do {                                                                       \
    if (!(condition)) {                                                      \
      std::fprintf(stderr, "check failed: %s\n", std::string(what).c_str()); \
      std::exit(1);                                                          \
    }                                                                        \
  } while (false)

// Asks for just the two keys the look uses. A key that is not set is absent from the map, so
// comparing whole maps also proves that nothing extra was written.
Look look_of(const fs::path& folder) {
  auto read = platform::read_folder_metadata(folder, {k_icon_key, k_marker_key});
  LOOK_CHECK(read, "reading " + folder.string() + ": " + read.error().full_text());
  return *read;
}

// What `gio info` says, as a file manager of another process reads it.
std::string gio_icon(const fs::path& folder) {
  platform::ProcessOptions options;
  options.program = "gio";
  options.arguments = {"info", "-a", "metadata::custom-icon", folder.string()};
  options.output = platform::Stdio::pipe;
  options.error = platform::Stdio::null;
  auto child = platform::start_process(options);
  LOOK_CHECK(child, "gio did not start");
  // The pipe is drained before the wait, because a child blocked on a full pipe would never exit.
  auto out = platform::read_to_end(child->stdout_pipe().get());
  (void)child->wait();
  const std::string text = out ? *out : std::string();
  const std::string key = "metadata::custom-icon: ";
  const auto at = text.find(key);
  // No such line in the output means the folder has no custom icon, which the callers see as empty
  // text.
  if (at == std::string::npos) return {};
  return text.substr(at + key.size(), text.find('\n', at) - at - key.size());
}

// Marks a small tree, then runs again with no wanted folders to take the marks away, checking
// after both runs that an icon set by someone else survives.
void marks_unmarks_and_keeps_a_foreign_icon() {
  test::TempDir dir;
  // The private bus and its address have to be in place before the first metadata call, since GIO
  // connects by what the environment says at that time.
  auto bus = test::SessionBus::start(dir / "bus", test::own_home(dir.path()));
  LOOK_CHECK(bus, "no bus");
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus->address().c_str(), 1);

  const fs::path ep1 = dir / "Shows/Acme/Ep1";
  const fs::path acme = dir / "Shows/Acme";
  // This folder lies inside the Ep1 tree, so the walk reaches it, and only its existing icon keeps
  // it from being marked.
  const fs::path theirs = dir / "Shows/Acme/Ep1/Theirs";
  const fs::path icon = dir / "icons/montaro-folder.svg";
  fs::create_directories(theirs);
  test::put_file(icon, "<svg/>");
  LOOK_CHECK(platform::folder_metadata_available(ep1), "the session keeps no metadata");
  LOOK_CHECK(platform::write_folder_metadata(theirs, k_icon_key, "file:///theirs.png"),
             "foreign icon");

  ExplorerJob job;
  job.tree_roots = {ep1};
  job.single_folders = {acme};
  job.icon_file = icon;
  const auto marked = register_explorer_entry(job);
  LOOK_CHECK(marked, "the run said the session keeps no metadata");
  // The list is in key order, so Acme comes before Ep1, which lies inside it. The folder with the
  // foreign icon is not listed, as it was not marked.
  LOOK_CHECK((*marked == std::vector<std::string>{acme.string(), ep1.string()}), "marked list");
  // A folder marked by the run holds both the icon and the marker; a foreign one holds an icon
  // without the marker.
  const Look ours = {{k_icon_key, "file://" + icon.string()}, {k_marker_key, "1"}};
  LOOK_CHECK(look_of(ep1) == ours, "Ep1 look");
  LOOK_CHECK(look_of(acme) == ours, "Acme look");
  LOOK_CHECK(look_of(theirs) == (Look{{k_icon_key, "file:///theirs.png"}}), "foreign icon kept");
  LOOK_CHECK(gio_icon(ep1) == "file://" + icon.string(), "gio sees " + gio_icon(ep1));

  // No tree or single folder is wanted here, so every folder in the marked list is up for
  // unmarking.
  ExplorerJob off;
  off.marked = *marked;
  off.marked.push_back(theirs.string());  // a stale line for a folder with someone else's icon
  off.icon_file = icon;
  const auto left = register_explorer_entry(off);
  // An empty list is a finished run with nothing left marked; nullopt would mean that the run
  // could not work.
  LOOK_CHECK(left && left->empty(), "every mark taken away");
  LOOK_CHECK(look_of(ep1).empty(), "Ep1 unmarked");
  LOOK_CHECK(look_of(acme).empty(), "Acme unmarked");
  LOOK_CHECK(look_of(theirs) == (Look{{k_icon_key, "file:///theirs.png"}}),
             "foreign icon still kept");
  LOOK_CHECK(gio_icon(ep1).empty(), "gio still sees an icon");
  // EXPECT_EXIT fails a statement that merely returns, so the passing path must end the process
  // itself.
  std::exit(0);
}

// Points the bus address at a socket path that does not exist, so no metadata daemon can be
// reached.
void changes_nothing_without_the_daemon() {
  test::TempDir dir;
  test::own_home(dir.path());
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (dir / "no-bus").string()).c_str(), 1);
  const fs::path folder = dir / "Shows/Acme";
  fs::create_directories(folder);
  test::put_file(dir / "icon.svg", "<svg/>");
  LOOK_CHECK(!platform::folder_metadata_available(folder), "metadata without a daemon");
  const auto written = platform::write_folder_metadata(folder, k_marker_key, "1");
  LOOK_CHECK(!written && written.error().code() == platform::FolderMetadataError::not_supported,
             "a write without the daemon is not refused as unsupported");

  ExplorerJob job;
  job.tree_roots = {folder};
  job.marked = {folder.string()};
  job.icon_file = dir / "icon.svg";
  // The snapshot is taken after the setup and the probing calls, so a difference can only come
  // from the run itself.
  const auto before = test::folder_tree(dir.path());
  // The job has a folder already marked, and the run must answer nullopt and not an empty list,
  // which explorer_look would store over the older one.
  LOOK_CHECK(!register_explorer_entry(job), "a run without the daemon answered a list");
  LOOK_CHECK(test::folder_tree(dir.path()) == before, "files were written");
  std::exit(0);
}

class GvfsLook : public testing::Test {
 protected:
  // The "threadsafe" style starts the test binary anew for the child, where the default style only
  // forks and would carry over GIO state already set up in the parent.
  GvfsLook() { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(GvfsLook, MarksUnmarksAndKeepsAForeignIcon) {
  EXPECT_EXIT(marks_unmarks_and_keeps_a_foreign_icon(), testing::ExitedWithCode(0), "");
}

TEST_F(GvfsLook, ChangesNothingWithoutTheMetadataDaemon) {
  EXPECT_EXIT(changes_nothing_without_the_daemon(), testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace montaro::assets::explorer
