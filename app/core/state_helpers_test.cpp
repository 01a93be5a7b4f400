/*
 * Checks the state helpers and the service address against settings stored in a test state, with
 * and without a profile.
 */
#include <gtest/gtest.h>

#include "app/core/helpers.hpp"
#include "app/core/session.hpp"
#include "app/server/api.hpp"
#include "tests/support/test_state.hpp"

namespace montaro::core {
namespace {

TEST(StateHelpers, ReadTheirSettings) {
  test::TestState t;
  EXPECT_EQ(my_display_name(*t.state), "");
  EXPECT_EQ(read_server_device_id(*t.state), std::nullopt);
  t.set("user_email", "ann@example.com");
  // A leading plus sign is accepted, so "+42" reads as 42.
  t.set("server_device_id", "+42");
  EXPECT_EQ(my_display_name(*t.state), "Ann");
  EXPECT_EQ(read_server_device_id(*t.state), 42);
  // A name of blanks alone counts as none and the email is used again, while "Annie " below comes
  // back with its trailing blank untrimmed.
  t.set("user_name", "  ");
  EXPECT_EQ(my_display_name(*t.state), "Ann");
  t.set("user_name", "Annie ");
  EXPECT_EQ(my_display_name(*t.state), "Annie ");
}

TEST(StateHelpers, ServiceAddressOnlyFromAProfile) {
  test::EnvGuard name("COMPUTERNAME", "EDIT-PC");
  test::TestState plain;
  // Without a profile the stored server_url has no effect: the built-in address is still used.
  plain.set("server_url", "http://127.0.0.1:9");
  plain.set("session_token", "tok");
  EXPECT_EQ(server::service_base_url(*plain.state), server::k_builtin_service_url);
  EXPECT_EQ(this_pc_name(*plain.state), "EDIT-PC");
  auto client = server::session_client(*plain.state);
  EXPECT_EQ(client.token, "tok");

  test::TestState dev("dev");
  EXPECT_EQ(server::service_base_url(*dev.state), server::k_builtin_service_url);
  // service_base_url returns the setting as stored, and session_client drops the trailing slash.
  dev.set("server_url", "http://127.0.0.1:9/");
  EXPECT_EQ(server::service_base_url(*dev.state), "http://127.0.0.1:9/");
  EXPECT_EQ(server::session_client(*dev.state).base_url, "http://127.0.0.1:9");
  EXPECT_FALSE(server::session_client(*dev.state).token.has_value());
  EXPECT_EQ(this_pc_name(*dev.state), "EDIT-PC (dev)");
}

}  // namespace
}  // namespace montaro::core
