#include "platform/show_in_file_manager.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/support/desktop_stand_in.hpp"
#include "tests/support/file_manager_stand_in.hpp"
#include "tests/support/fresh_run.hpp"
#include "tests/support/private_bus.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::platform {
namespace {

namespace fs = std::filesystem;

const bool k_ran_as_shower =
    test::answer_in_fresh_run("MONTARO_SHOW_TEST_FILE", "shown", show_in_file_manager);

std::string show_in_child(const test::DesktopStandIn& desktop, const std::string& bus_address,
                          const fs::path& file) {
  const std::string all = test::fresh_run_output(desktop, "MONTARO_SHOW_TEST_FILE", file,
                                                 {{"DBUS_SESSION_BUS_ADDRESS", bus_address}});
  // The answer is the last line; the log may come before it.
  const auto end_of_log = all.rfind('\n');
  return end_of_log == std::string::npos ? all : all.substr(end_of_log + 1);
}

// The file manager that owns the service gets the one file as a URI, escaped for its spaces and
// letters beyond ASCII, and no folder app starts. When it fails the request, when nobody owns the
// service, or when there is no bus at all, the desktop's folder app gets the file's folder.
TEST(ShowInFileManager, AsksTheFileManagerElseOpensTheFolder) {
  enum class Bus { stand_in_shows, stand_in_fails, nobody, none };
  struct Case {
    const char* name;
    Bus bus;
    bool folder_opened;
  };
  const Case cases[] = {
      {"the file manager shows it", Bus::stand_in_shows, false},
      {"the file manager fails", Bus::stand_in_fails, true},
      {"nobody owns the service", Bus::nobody, true},
      {"no bus", Bus::none, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir dir;
    // The folder's own name must not need escaping, so the URI below is written out by hand.
    ASSERT_EQ(dir.path().string().find_first_not_of(
                  "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/-_."),
              std::string::npos);
    const test::DesktopStandIn desktop(dir / "desktop");
    const fs::path folder = dir / "Day 1, take 2";
    const fs::path file = folder / "Café, final cut.mov";
    test::put_file(file, "clip");

    test::PrivateBus bus(dir.path());
    ASSERT_TRUE(bus.ready());
    std::optional<test::FileManagerStandIn> manager;
    if (c.bus == Bus::stand_in_shows || c.bus == Bus::stand_in_fails) {
      manager.emplace(bus.address(), c.bus == Bus::stand_in_shows
                                         ? test::FileManagerStandIn::Answer::shows
                                         : test::FileManagerStandIn::Answer::fails);
      ASSERT_TRUE(manager->owned());
    }
    const std::string address =
        c.bus == Bus::none ? "unix:path=" + (dir / "no-bus").string() : bus.address();

    EXPECT_EQ(show_in_child(desktop, address, file), "shown");
    if (manager) {
      const std::string uri =
          "file://" + dir.path().string() + "/Day%201,%20take%202/Caf%C3%A9,%20final%20cut.mov";
      EXPECT_EQ(manager->calls(), std::vector<test::ShowItemsCall>({{{uri}, ""}}));
    }
    if (c.folder_opened) {
      ASSERT_TRUE(test::wait_for([&] { return fs::exists(desktop.record()); }));
      EXPECT_EQ(test::read_file(desktop.record()), "1\n" + folder.string() + "\n");
    } else {
      EXPECT_FALSE(fs::exists(desktop.record()));
    }
  }
}

// No folder app set on this desktop, and no file manager: the opener's code comes back.
TEST(ShowInFileManager, NoFileManagerAndNoFolderAppIsAnError) {
  test::TempDir dir;
  const test::DesktopStandIn desktop(dir / "desktop");
  fs::remove(dir / "desktop/config/mimeapps.list");
  fs::remove(dir / "desktop/data/applications/montaro-test-recorder.desktop");
  test::put_file(dir / "clip.mov", "clip");
  EXPECT_EQ(show_in_child(desktop, "unix:path=" + (dir / "no-bus").string(), dir / "clip.mov"),
            "open_app.no_app: no app set for inode/directory");
  EXPECT_FALSE(fs::exists(desktop.record()));
}

}  // namespace
}  // namespace montaro::platform
