#include "platform/open_with_app.hpp"

#include <gtest/gtest.h>

#include <string>

#include "platform/process.hpp"
#include "tests/support/desktop_stand_in.hpp"
#include "tests/support/fresh_run.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::platform {
namespace {

const bool k_ran_as_opener =
    test::answer_in_fresh_run("MONTARO_OPEN_TEST_FILE", "opened", open_with_default_app);

// What the opener said for the file, with the stand-in desktop as this PC's.
std::string open_in_child(const test::DesktopStandIn& desktop, const std::filesystem::path& file) {
  return test::fresh_run_output(desktop, "MONTARO_OPEN_TEST_FILE", file);
}

// The app set for plain text gets the file as its one argument, however the name reads to a
// shell; a kind with no app set fails with its code and starts nothing. (An app that can't start
// is not seen here: GIO starts it through its own launcher, which does start.)
TEST(OpenWithDefaultApp, StartsTheAppSetForTheKindWithTheOneFile) {
  test::TempDir dir;
  const test::DesktopStandIn desktop(dir / "desktop");
  const auto notes = dir / "my notes 'draft' $HOME; rm -rf x.txt";
  test::put_file(notes, "text");
  EXPECT_EQ(open_in_child(desktop, notes), "opened");
  ASSERT_TRUE(test::wait_for([&] { return std::filesystem::exists(desktop.record()); }));
  EXPECT_EQ(test::read_file(desktop.record()), "1\n" + notes.string() + "\n");

  // Only the name decides: a picture holding text is still a picture, and none has an app here.
  const auto picture = dir / "photo.png";
  test::put_file(picture, "text");
  std::filesystem::remove(desktop.record());
  EXPECT_EQ(open_in_child(desktop, picture), "open_app.no_app: no app set for image/png");
  EXPECT_FALSE(std::filesystem::exists(desktop.record()));
}

// The app's output is its own: what it prints reaches neither our standard output nor our
// standard error, where it could name the file.
TEST(OpenWithDefaultApp, TheAppsOutputStaysOutOfOurs) {
  test::TempDir dir;
  const test::DesktopStandIn desktop(dir / "desktop");
  const auto notes = dir / "notes.txt";
  test::put_file(notes, "text");
  ProcessOptions options{.program = "/proc/self/exe", .environment = desktop.environment()};
  options.environment.emplace_back("MONTARO_OPEN_TEST_FILE", notes.string());
  options.output = Stdio::pipe;
  options.error = Stdio::pipe;
  auto child = start_process(options);
  ASSERT_TRUE(child) << child.error().full_text();
  // Each read ends once every holder of the pipe has closed it, the app too if it holds it.
  EXPECT_EQ(read_to_end(child->stdout_pipe().get()).value_or(""), "opened");
  const std::string error = read_to_end(child->stderr_pipe().get()).value_or("");
  EXPECT_TRUE(child->wait());
  ASSERT_TRUE(test::wait_for([&] { return std::filesystem::exists(desktop.record()); }));
  EXPECT_EQ(error.find("record-launch"), std::string::npos) << error;
}

}  // namespace
}  // namespace montaro::platform
