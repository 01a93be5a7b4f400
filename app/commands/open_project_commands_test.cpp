// open_project as the page calls it: Bob opens "Ep 12", whose newest version Ann's PC lists.

#include <gtest/gtest.h>

#include <filesystem>

#include "app/checkout/versions/testing/share_docs.hpp"
#include "app/resolve/resolve_library.hpp"
#include "tests/support/test_support.hpp"
#include "tests/support/two_members.hpp"

namespace montaro::commands {
namespace {

namespace fs = std::filesystem;

// Calls the command on Bob's core in the workspace he shares with Ann. The library starts as a
// path with nothing on disk, and a test creates it when it needs one.
class OpenProjectCommands : public test::BobsDocumentsTest {
 protected:
  // read_only goes into the JSON as written, so it must be a JSON literal such as true or false,
  // while the project is quoted here.
  test::Answer open(const std::string& project, const std::string& read_only = "false") {
    return bob.core.call("open_project", "{\"workspace\":" + std::to_string(ws.value) +
                                             ",\"project\":" + json::quote(project) +
                                             ",\"readOnly\":" + read_only + "}");
  }

  // Points the variable at a folder that doesn't exist, so the result doesn't depend on this
  // machine. As a member of the derived class it is built after the two members' cores and before
  // SetUp runs.
  test::EnvGuard demo{"MONTARO_RESOLVE_SUPPORT", "/nonexistent/resolve-support"};
  test::TempDir files;
  const fs::path library = files.path() / "library";
};

TEST_F(OpenProjectCommands, AnswersTheReplyOrTheSentence) {
  bob.core.t.set(resolve::k_library_setting, library.string());
  // "artifacts" is refused while the library folder doesn't exist yet, so that answer doesn't
  // depend on the library.
  EXPECT_EQ(open("artifacts").json, R"("Versions belong to a project.")");
  // Now the library is there, and p1 gets as far as its versions, of which none is listed yet.
  fs::create_directories(library / "Resolve Projects" / "Users" / "guest" / "Projects");
  EXPECT_EQ(open("p1").json, R"("Ep 12 has no Resolve project in Montaro yet: start one first.")");

  // Listed by Ann's PC, not on Bob's yet: the reply asks for it.
  const server::Doc doc = checkout::testing::share_doc(
      std::stoll(*ann.core.setting("server_device_id")), 1, "p1",
      {{"Ep 12 v3 (Ann).montaro-resolve", 10, std::string(64, 'd'), 5000}});
  // Ann's client puts the list in the workspace under p1's key, and Bob's next call finds it
  // there.
  ASSERT_TRUE(documents::put_workspace_doc(ann.client(), ws, doc.id, "project:p1", doc.body));
  const test::Answer needs = open("p1");
  ASSERT_TRUE(needs.ok) << needs.json;
  // rfind from position 0 that answers 0 means the reply begins with this text. The launch is null
  // because the version's file still has to come to Bob's PC: the call succeeds and names the
  // document and path to fetch.
  EXPECT_EQ(needs.json.rfind(R"({"launch":null,"folder":"Film","projectName":"Ep 12","kept":null,)"
                             R"("needs":{"version":{"kind":"folder","docId":")" +
                                 doc.id + R"(","path":"Ep 12 v3 (Ann).montaro-resolve",)",
                             0),
            0u)
      << needs.json;
  EXPECT_NE(needs.json.find(R"("clips":[]},"offline":[]})"), std::string::npos) << needs.json;
}

TEST_F(OpenProjectCommands, TheArgumentsAreTheTablesOwn) {
  const std::string workspace = std::to_string(ws.value);
  // In turn: no workspace, neither project nor readOnly, no readOnly, and readOnly as a string
  // instead of a boolean. Each has to fail, although the struct has a default for every field.
  for (const std::string& args :
       {std::string(R"({"project":"p1","readOnly":false})"), "{\"workspace\":" + workspace + "}",
        "{\"workspace\":" + workspace + R"(,"project":"p1"})",
        "{\"workspace\":" + workspace + R"(,"project":"p1","readOnly":"no"})"}) {
    EXPECT_FALSE(bob.core.call("open_project", args).ok) << args;
  }
}

}  // namespace
}  // namespace montaro::commands
