/*
 * Runs the built command-line tool as a child process on a temporary folder and checks its text
 * and exit status. The calls share one store, so their order matters: the first publish fills what
 * the second publish, catalog and manifest rely on.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "tests/support/test_support.hpp"

namespace montaro::engine {
namespace {

using test::TempDir;

// Runs the tool and gives its standard output; the exit status goes to rc.
std::string run_tool(const std::string& args, int& rc) {
  // Standard error joins the same pipe, so a failed expectation can show the tool's own message.
  std::string command = "'" + (test::build_dir() / "montaro-engine").string() + "' " + args + " 2>&1";
  FILE* pipe = ::popen(command.c_str(), "r");
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, pipe)) > 0;) out.append(buf, n);
  // This is the raw wait status, not the bare exit code, so callers compare it with 0 only.
  rc = ::pclose(pipe);
  return out;
}

TEST(MontaroEngineTool, PublishesAgainWithoutHashingAndPrintsTheMembers) {
  TempDir dir;
  std::filesystem::create_directories(dir / "shared");
  test::write_file(dir / "shared/a.txt", "a");
  std::string args = "'" + (dir / "shared").string() + "' --store '" + (dir / "store").string() + "'";
  int rc = 0;
  std::string first = run_tool("publish " + args, rc);
  EXPECT_EQ(rc, 0) << first;
  EXPECT_NE(first.find("\"hashed_files\":1"), std::string::npos) << first;
  std::string second = run_tool("publish " + args, rc);
  EXPECT_NE(second.find("\"hashed_files\":0,\"hashed_bytes\":0,\"reused_files\":1"), std::string::npos) << second;
  std::string catalog = run_tool("catalog " + args, rc);
  EXPECT_EQ(rc, 0);
  EXPECT_TRUE(catalog.starts_with("[{\"path\":\"a.txt\",\"size\":1,\"blake3\":\"")) << catalog;
  EXPECT_EQ(run_tool("manifest " + args, rc),
            "ca978112ca1bbdcafac231b39a23dc4da786eff8147c4e72b9807785afee48bb  a.txt\n");
  // With no folder argc is 2, below the 3 parse_args needs.
  run_tool("publish", rc);
  EXPECT_NE(rc, 0);
}

}  // namespace
}  // namespace montaro::engine
