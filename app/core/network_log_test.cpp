/*
 * Checks that the installed network log appends to an existing file and filters by target, by
 * logging four messages and reading the file back.
 */
#include <gtest/gtest.h>

#include "base/log.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::core {
namespace {

TEST(NetworkLog, KeepsOnlyThePeerToPeerEventTargets) {
  test::TempDir dir;
  test::write_file(dir / "network.log", "earlier line\n");
  ASSERT_TRUE(base::install_network_log(dir / "network.log").ok());
  base::log_debug(base::k_net_conn_target, "connected to peer abc");
  base::log_info(base::k_net_remote_target, "remote state changed");
  // Logged at info like the kept line above, so its absence shows that the target decides, not the
  // level.
  base::log_info("db", "not a network event");
  base::log_debug("montaro::engine::events::other", "not one of the two");
  auto text = test::read_file(dir / "network.log");
  EXPECT_EQ(text.rfind("earlier line\n", 0), 0u);  // appended, not replaced
  EXPECT_NE(text.find(" debug montaro::engine::events::conn: connected to peer abc\n"),
            std::string::npos);
  EXPECT_NE(text.find(" info montaro::engine::events::remote: remote state changed\n"),
            std::string::npos);
  EXPECT_EQ(text.find("not a network event"), std::string::npos);
  EXPECT_EQ(text.find("not one of the two"), std::string::npos);
  // Each line starts with its UTC time stamp and a space.
  auto second = text.substr(text.find('\n') + 1);
  // Index 4 is the dash after a four-digit year; Z at index 26 fits six fractional digits, as in
  // YYYY-MM-DDTHH:MM:SS.ffffffZ.
  EXPECT_EQ(second.substr(4, 1), "-");
  EXPECT_EQ(second.substr(26, 2), "Z ");
}

}  // namespace
}  // namespace montaro::core
