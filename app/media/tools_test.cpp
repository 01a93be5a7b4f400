// Finding the tool folder among its candidates: the named folder, the player's folder and the
// system's bin folder, each as real folders of stand-in files.

#include "app/media/tools.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "app/media/tool_table.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::media::tools_tests {
namespace {

namespace fs = std::filesystem;

// The scripts are never run: the search looks only at what kind of entry each name is, so any
// content would do.
void tools_in(const fs::path& folder) {
  test::put_file(folder / "ffmpeg", "#!/bin/sh\n");
  test::put_file(folder / "ffprobe", "#!/bin/sh\n");
}

TEST(ToolFolder, HoldsBothToolsAsFiles) {
  test::TempDir dir;
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    bool tools;
  };
  const Case cases[] = {
      {"both", {"ffmpeg", "ffprobe"}, {}, true},
      {"no prober", {"ffmpeg"}, {}, false},
      {"no encoder", {"ffprobe"}, {}, false},
      {"a prober that is a folder", {"ffmpeg"}, {"ffprobe"}, false},
      {"names of another system", {"ffmpeg.exe", "ffprobe.exe"}, {}, false},
      {"nothing", {}, {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each folder is named after its case, and the links further down rely on that to reach the
    // files in "both".
    const fs::path folder = dir / c.name;
    fs::create_directories(folder);
    for (const auto& name : c.files) test::put_file(folder / name, "");
    for (const auto& name : c.folders) fs::create_directories(folder / name);
    EXPECT_EQ(has_ffmpeg_tools(folder), c.tools);
  }
  // Links are followed: one to a file counts, a dangling one doesn't.
  const fs::path linked = dir / "linked";
  fs::create_directories(linked);
  fs::create_symlink(dir / "both" / "ffmpeg", linked / "ffmpeg");
  // The encoder's link is good, so the dangling prober link alone must make the answer false.
  fs::create_symlink(dir / "nowhere", linked / "ffprobe");
  EXPECT_FALSE(has_ffmpeg_tools(linked));
  // The dangling link has to go first, since create_symlink fails when the name is already taken.
  // Removing it touches the link itself, not its target.
  fs::remove(linked / "ffprobe");
  fs::create_symlink(dir / "both" / "ffprobe", linked / "ffprobe");
  EXPECT_TRUE(has_ffmpeg_tools(linked));
  // A folder that doesn't exist gives false and no exception, as is_file takes the error through
  // its error_code.
  EXPECT_FALSE(has_ffmpeg_tools(dir / "missing"));
}

// The folder members are only paths; each test creates the ones it needs. `dir` must stay declared
// first, because the others are built from it and members are initialised in order of declaration.
class FindTools : public ::testing::Test {
 protected:
  test::TempDir dir;
  const fs::path named = dir / "named";
  const fs::path player = dir / "player";
  const fs::path system = dir / "system";
};

TEST_F(FindTools, TriesTheNamedFolderThenThePlayersThenTheSystems) {
  tools_in(named);
  tools_in(player);
  tools_in(system);
  // The library is what makes this folder the player's; without it find_mpv_dir would turn the
  // folder down and its tools would never be considered.
  test::put_file(player / std::string(k_player_library), "");
  fs::create_directories(dir / "no tools");
  struct Case {
    const char* name;
    std::optional<std::string> ffmpeg_dir, mpv_dir, system_bin;
    std::optional<fs::path> found;
  };
  const std::string none_here = (dir / "no tools").string();
  // The case of the player's folder without tools passes the system folder as the player's. It has
  // the tools but no library, so find_mpv_dir refuses it, and the same folder is then found as the
  // system's candidate.
  const Case cases[] = {
      {"the named folder first", named.string(), player.string(), system.string(), named},
      {"a named folder without tools: the player's", none_here, player.string(), system.string(),
       player},
      {"no player: the system's", none_here, none_here, system.string(), system},
      {"an empty name is no name", "", player.string(), system.string(), player},
      {"the player's folder without tools", std::nullopt, system.string(), system.string(),
       system},
      {"every candidate empty", "", "", "", std::nullopt},
      {"every candidate without tools", none_here, none_here, none_here, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::EnvGuard tools("MONTARO_FFMPEG_DIR", c.ffmpeg_dir);
    test::EnvGuard mpv("MONTARO_MPV_DIR", c.mpv_dir);
    // Without this variable the search would end at the real /usr/bin, and the cases that expect
    // nothing would depend on what is installed there.
    test::EnvGuard bin(k_system_bin_variable, c.system_bin);
    EXPECT_EQ(find_ffmpeg_dir(), c.found);
  }
}

// An empty variable never means the current folder, and a relative one is made absolute.
TEST_F(FindTools, NeverTakesTheCurrentFolderForAnEmptyName) {
  // The tools lie in the folder that is about to become the current one, so an empty name wrongly
  // resolved against it would find them and fail the test.
  tools_in(dir.path());
  // The current folder belongs to the whole process, so it is kept here and put back at the end.
  const fs::path before = fs::current_path();
  fs::current_path(dir.path());
  {
    test::EnvGuard tools("MONTARO_FFMPEG_DIR", "");
    test::EnvGuard mpv("MONTARO_MPV_DIR", "");
    test::EnvGuard bin(k_system_bin_variable, "");
    EXPECT_EQ(find_ffmpeg_dir(), std::nullopt);
    // The relative name is resolved against the current folder, so "named" becomes the fixture's
    // `named` folder, which gets its tools on the next line.
    test::EnvGuard relative("MONTARO_FFMPEG_DIR", "named");
    tools_in(named);
    const auto found = find_ffmpeg_dir();
    ASSERT_TRUE(found);
    EXPECT_TRUE(found->is_absolute());
    // Both sides are made canonical because the temporary folder's path may run through a link,
    // and then the two spellings could differ for the same folder.
    EXPECT_EQ(fs::canonical(*found), fs::canonical(named));
  }
  fs::current_path(before);
}

TEST_F(FindTools, ThePlayersFolderHoldsItsLibrary) {
  // The folder exists but is still empty, so the first check shows that a named folder isn't
  // enough without the library.
  fs::create_directories(player);
  {
    test::EnvGuard mpv("MONTARO_MPV_DIR", player.string());
    EXPECT_EQ(find_mpv_dir(), std::nullopt);
    test::put_file(player / std::string(k_player_library), "");
    EXPECT_EQ(find_mpv_dir(), player);
  }
  test::EnvGuard unset("MONTARO_MPV_DIR", std::nullopt);
  EXPECT_EQ(find_mpv_dir(), std::nullopt);  // nothing beside the test program
}

TEST(SystemProber, IsTheSystemsUnlessATestTookItAway) {
  {
    test::EnvGuard unset(k_system_prober_variable, std::nullopt);
    // system_prober doesn't check that the program exists, so this holds on a machine without it
    // too.
    EXPECT_EQ(system_prober(), fs::path(k_system_prober));
  }
  test::EnvGuard emptied(k_system_prober_variable, "");
  EXPECT_EQ(system_prober(), std::nullopt);
}

}  // namespace
}  // namespace montaro::media::tools_tests
