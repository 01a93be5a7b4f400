// discard_project_changes as the page calls it: Bob discards his changes to "Ep 12".

#include <gtest/gtest.h>

#include <filesystem>

#include "app/resolve/resolve_library.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/two_members.hpp"

namespace montaro::commands {
namespace {

namespace fs = std::filesystem;

class DiscardCommands : public test::BobsDocumentsTest {
 protected:
  test::Answer discard(const std::string& project) {
    return bob.core.call("discard_project_changes", "{\"workspace\":" + std::to_string(ws.value) +
                                                        ",\"project\":" + json::quote(project) +
                                                        "}");
  }

  // Stays above library, whose initializer reads files.path(): members are built in the order they
  // are declared.
  test::TempDir files;
  const fs::path library = files.path() / "library";
};

TEST_F(DiscardCommands, AnswersWhereTheCopyWentOrNull) {
  bob.core.t.set(resolve::k_library_setting, library.string());
  // Refused for its id alone: the library folder does not exist yet, but the answer is not about
  // setting it up.
  EXPECT_EQ(discard("artifacts").json, R"("Versions belong to a project.")");
  const test::Answer unready = discard("p1");
  EXPECT_FALSE(unready.ok);
  EXPECT_EQ(unready.json.rfind("\"Set up Montaro's Resolve library on this PC first", 0), 0u)
      << unready.json;

  // An empty guest project folder is enough for the library to count as set up. With no copy of
  // the project in it, the discard succeeds and answers null.
  fs::create_directories(library / "Resolve Projects" / "Users" / "guest" / "Projects");
  const test::Answer none = discard("p1");
  ASSERT_TRUE(none.ok) << none.json;
  EXPECT_EQ(none.json, "null");

  const fs::path copy =
      library / "Resolve Projects" / "Users" / "guest" / "Projects" / "Film" / "Ep 12";
  test::put_file(copy / "Project.db", "a copy");
  const test::Answer kept = discard("p1");
  ASSERT_TRUE(kept.ok) << kept.json;
  // Only the start is compared, opening quote included, because the end of the folder's name after
  // "Ep 12 " is not fixed here.
  EXPECT_EQ(kept.json.rfind("\"" + (library / ".montaro" / "previous" / "Ep 12 ").string(), 0), 0u)
      << kept.json;
  EXPECT_FALSE(fs::exists(copy));
}

TEST_F(DiscardCommands, TheArgumentsAreTheTablesOwn) {
  // A missing workspace and a workspace sent as text are both refused; "1" is not read as the
  // number 1.
  EXPECT_FALSE(bob.core.call("discard_project_changes", R"({"project":"p1"})").ok);
  EXPECT_FALSE(bob.core.call("discard_project_changes", R"({"workspace":"1","project":"p1"})").ok);
}

}  // namespace
}  // namespace montaro::commands
