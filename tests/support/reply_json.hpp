#pragma once
// What tests of a running program read from its answers, and the wall clock it stamps rows with.

#include <chrono>
#include <cstdint>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/support/running_app.hpp"

namespace montaro::test {

// The answer's JSON; a status other than 200 is a test failure (and the text may not parse).
inline nlohmann::json json_of(const Reply& reply) {
  EXPECT_EQ(reply.status, 200) << reply.body;
  return nlohmann::json::parse(reply.body, nullptr, false);
}

// Unix ms now: a running program stamps its rows with the real clock, so tests that write rows
// beside it do too.
inline std::int64_t wall_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace montaro::test
