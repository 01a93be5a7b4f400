// The player library of this PC (Debian's libmpv) loaded for real without linking it, the
// folders it may come from, what a missing, foreign or broken library gives, and the once-only
// outcome of the process.

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/review/player/mpv_api.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::review::player {
namespace {

namespace fs = std::filesystem;

// The file an already resolved address lives in, as the loader found it.
fs::path file_of(const void* address) {
  Dl_info info{};
  if (dladdr(address, &info) == 0 || info.dli_fname == nullptr) return {};
  return fs::canonical(info.dli_fname);
}

MpvApi system_mpv() {
  auto api = load_mpv_now(MpvPlaces{{}, true});
  if (!api) ADD_FAILURE() << api.error().message();
  return api ? *api : MpvApi{};
}

// The environment variable for one scope, as it was before afterwards.
class EnvSet {
 public:
  EnvSet(const char* name, const char* value) : name_(name) {
    if (const char* was = std::getenv(name)) was_ = was;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~EnvSet() {
    if (was_)
      setenv(name_, was_->c_str(), 1);
    else
      unsetenv(name_);
  }
  EnvSet(const EnvSet&) = delete;
  EnvSet& operator=(const EnvSet&) = delete;

 private:
  const char* name_;
  std::optional<std::string> was_;
};

TEST(MpvLibrary, SystemCopyLoadsAndTakesPropertiesAndCommands) {
  const MpvApi api = system_mpv();
  ASSERT_NE(api.create, nullptr);
  EXPECT_EQ(api.client_api_version >> 16, 2u) << api.client_api_version;

  mpv_handle* handle = api.create();
  ASSERT_NE(handle, nullptr);
  for (const auto& [name, value] : {std::pair{"vo", "null"}, {"ao", "null"}, {"config", "no"}})
    EXPECT_GE(api.set_option_string(handle, name, value), 0) << name;
  ASSERT_GE(api.initialize(handle), 0);

  EXPECT_TRUE(set_mpv_property(api, handle, "pause", "yes"));
  char* paused = api.get_property_string(handle, "pause");
  ASSERT_NE(paused, nullptr);
  EXPECT_STREQ(paused, "yes");
  api.free(paused);
  char* version = api.get_property_string(handle, "mpv-version");
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(std::string(version).rfind("mpv ", 0), 0u) << version;
  api.free(version);

  EXPECT_TRUE(run_mpv_command(api, handle, {"set", "speed", "2"}));
  const auto refused = set_mpv_property(api, handle, "no-such-property", "1");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "mpv no-such-property: property not found");
  const auto unknown = run_mpv_command(api, handle, {"no-such-command", "x"});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().message(), "mpv no-such-command: invalid parameter");

  // A zero byte anywhere: nothing reaches the library.
  const std::string zero("pa\0use", 6);
  for (const auto& failed :
       {set_mpv_property(api, handle, zero, "no"), set_mpv_property(api, handle, "pause", zero),
        run_mpv_command(api, handle, {"set", zero, "no"})}) {
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(), k_zero_byte);
  }
  char* still = api.get_property_string(handle, "pause");
  ASSERT_NE(still, nullptr);
  EXPECT_STREQ(still, "yes");
  api.free(still);
  api.terminate_destroy(handle);
}

TEST(MpvLibrary, ZeroByteTexts) {
  EXPECT_EQ(*to_c_text("pause"), "pause");
  EXPECT_EQ(*to_c_text(""), "");
  for (const std::string& text : {std::string("\0", 1), std::string("a\0", 2)}) {
    const auto converted = to_c_text(text);
    ASSERT_FALSE(converted);
    EXPECT_EQ(converted.error().message(), k_zero_byte);
  }
}

// Folders to try, each made from one of these, and what the search and load give.
struct FolderCase {
  const char* name;
  std::vector<const char*> folders;  // "empty", "text", "dir", "mpv", "libc"
  bool system;
  std::optional<std::size_t> found;  // the index of the folder taken; none with the system too
  const char* outcome;               // "" for a loaded library; else the text or its start
};

TEST(MpvLibrary, FoldersTriedInOrder) {
  const MpvApi api = system_mpv();
  ASSERT_NE(api.create, nullptr);
  const fs::path real = file_of(reinterpret_cast<const void*>(api.create));
  const fs::path libc = file_of(reinterpret_cast<const void*>(&std::printf));
  ASSERT_FALSE(real.empty());
  ASSERT_FALSE(libc.empty());

  const std::vector<FolderCase> cases = {
      {"nothing anywhere", {}, false, std::nullopt, k_mpv_not_installed.data()},
      {"an empty folder", {"empty"}, false, std::nullopt, k_mpv_not_installed.data()},
      {"a folder by the library's name", {"dir"}, false, std::nullopt, k_mpv_not_installed.data()},
      {"the system's after empty folders", {"empty", "dir"}, true, std::nullopt, ""},
      {"a text file by that name", {"text"}, true, 0, "libmpv didn't load: "},
      {"a library of another kind", {"libc"}, true, 0, "libmpv has no mpv_create"},
      {"a link to the real one", {"mpv"}, false, 0, ""},
      {"the first folder that holds it", {"empty", "mpv", "text"}, false, 1, ""},
  };
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir temp;
    MpvPlaces places{{}, c.system};
    for (std::size_t i = 0; i < c.folders.size(); ++i) {
      const fs::path folder = temp / std::to_string(i);
      fs::create_directories(folder);
      const std::string kind = c.folders[i];
      const fs::path file = folder / k_mpv_library_file;
      if (kind == "text") test::put_file(file, "not a library\n");
      if (kind == "dir") fs::create_directory(file);
      if (kind == "mpv") fs::create_symlink(real, file);
      if (kind == "libc") fs::create_symlink(libc, file);
      places.folders.push_back(folder);
    }
    const auto source = find_mpv_dir(places);
    if (c.found) {
      ASSERT_TRUE(source && source->folder);
      EXPECT_EQ(*source->folder, places.folders[*c.found]);
    } else if (c.system) {
      ASSERT_TRUE(source);
      EXPECT_FALSE(source->folder);
    } else {
      EXPECT_FALSE(source);
    }
    const auto loaded = load_mpv_now(places);
    const std::string outcome = c.outcome;
    if (outcome.empty()) {
      ASSERT_TRUE(loaded) << loaded.error().message();
      EXPECT_NE(loaded->error_string, nullptr);
    } else {
      ASSERT_FALSE(loaded);
      EXPECT_EQ(loaded.error().message().rfind(outcome, 0), 0u) << loaded.error().message();
      if (outcome == "libmpv didn't load: ") {
        EXPECT_GT(loaded.error().message().size(), outcome.size());
      }
    }
  }
}

TEST(MpvLibrary, PlacesOfTheProcess) {
  std::vector<fs::path> without;
  {
    EnvSet unset("MONTARO_MPV_DIR", nullptr);
    const MpvPlaces places = mpv_places(nullptr);
    EXPECT_TRUE(places.system);
    without = places.folders;
    ASSERT_FALSE(without.empty());
    // Without an application handle the program's own folder comes first.
    EXPECT_EQ(without.front().filename(), "mpv");
    EXPECT_NE(without.front().parent_path().filename(), "montaro");
  }
  {
    EnvSet empty("MONTARO_MPV_DIR", "");
    EXPECT_EQ(mpv_places(nullptr).folders, without);
  }
  {
    EnvSet set("MONTARO_MPV_DIR", "/nowhere/mpv here");
    const MpvPlaces places = mpv_places(nullptr);
    ASSERT_EQ(places.folders.size(), without.size() + 1);
    EXPECT_EQ(places.folders.front(), fs::path("/nowhere/mpv here"));
  }
}

// The outcome is once per process, so this runs in a child: a copy that first found a broken
// library keeps that outcome after a good one appears, and its callers all get the first one.
TEST(MpvLibrary, FirstOutcomeStaysForTheProcess) {
  const MpvApi api = system_mpv();
  ASSERT_NE(api.create, nullptr);
  const fs::path real = file_of(reinterpret_cast<const void*>(api.create));
  test::TempDir temp;
  fs::create_directories(temp / "broken");
  test::put_file(temp / "broken" / k_mpv_library_file, "not a library\n");
  fs::create_directories(temp / "good");
  fs::create_symlink(real, temp / "good" / k_mpv_library_file);

  std::fflush(nullptr);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    setenv("MONTARO_MPV_DIR", (temp / "broken").c_str(), 1);
    // Several first callers at once: one loads, all get its outcome.
    std::vector<std::optional<base::Result<MpvApi>>> seen(4);
    {
      std::vector<std::jthread> callers;
      for (auto& slot : seen) callers.emplace_back([&slot] { slot.emplace(load_mpv(nullptr)); });
    }
    const auto first = load_mpv(nullptr);
    if (first || first.error().message().rfind("libmpv didn't load: ", 0) != 0) _exit(10);
    for (const auto& slot : seen)
      if (!slot || *slot || slot->error().message() != first.error().message()) _exit(13);
    setenv("MONTARO_MPV_DIR", (temp / "good").c_str(), 1);
    if (!load_mpv_now(mpv_places(nullptr))) _exit(11);  // the good copy itself loads
    const auto again = load_mpv(nullptr);
    if (again || again.error().message() != first.error().message()) _exit(12);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace montaro::review::player
