#include "platform/open_with_app.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "base/error_domain.hpp"
#include "platform/process.hpp"
#include "tests/support/desktop_stand_in.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::platform {
namespace {

// Re-run as the opener: GLib reads the XDG folders once per process, so each desktop gets a
// process of its own that has used no GLib yet. Decided before main, so no test runs in it.
const bool k_ran_as_opener = [] {
  const char* file = std::getenv("MONTARO_OPEN_TEST_FILE");
  if (file == nullptr) return false;
  const base::Status opened = open_with_default_app(file);
  const std::string line =
      opened ? "opened" : base::code_name(opened.error().code()) + ": " + opened.error().message();
  if (write(STDOUT_FILENO, line.data(), line.size()) < 0) _exit(4);
  _exit(0);
}();

// What the opener said for the file, with the stand-in desktop as this PC's.
std::string open_in_child(const test::DesktopStandIn& desktop, const std::filesystem::path& file) {
  ProcessOptions options{.program = "/proc/self/exe", .environment = desktop.environment()};
  options.environment.emplace_back("MONTARO_OPEN_TEST_FILE", file.string());
  options.output = Stdio::pipe;
  auto child = start_process(options);
  EXPECT_TRUE(child) << (child ? "" : child.error().full_text());
  if (!child) return {};
  auto said = read_to_end(child->stdout_pipe().get());
  EXPECT_TRUE(child->wait());
  return said.value_or("");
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

}  // namespace
}  // namespace montaro::platform
