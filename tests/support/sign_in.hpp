#pragma once
// Signs a command-test core in to the stand-in by e-mailed code, as the page does.

#include <gtest/gtest.h>

#include <string>

#include "json/writer.hpp"
#include "tests/support/command_core.hpp"
#include "tests/support/stand_in_service.hpp"

namespace montaro::test {

inline void sign_in(CommandCore& core, const StandInService& service, const std::string& email) {
  const std::string quoted = json::quote(email);
  ASSERT_TRUE(core.call("sign_in_start", "{\"email\":" + quoted + "}").ok);
  auto verified = core.call("sign_in_verify", "{\"email\":" + quoted + ",\"code\":" +
                                                  json::quote(service.last_code(email)) + "}");
  ASSERT_TRUE(verified.ok) << verified.json;
}

}  // namespace montaro::test
