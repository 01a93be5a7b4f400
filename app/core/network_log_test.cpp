#include <gtest/gtest.h>

#include "app/core/log.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::core {
namespace {

TEST(NetworkLog, KeepsOnlyThePeerToPeerEventTargets) {
  test::TempDir dir;
  test::write_file(dir / "network.log", "earlier line\n");
  ASSERT_TRUE(install_network_log(dir / "network.log").ok());
  log_debug(k_net_conn_target, "connected to peer abc");
  log_info(k_net_remote_target, "remote state changed");
  log_info("db", "not a network event");
  log_debug("montaro::engine::events::other", "not one of the two");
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
  EXPECT_EQ(second.substr(4, 1), "-");
  EXPECT_EQ(second.substr(26, 2), "Z ");
}

}  // namespace
}  // namespace montaro::core
