/*
 * Fills the memory of failed hashes to its limit and one past it, checking that the set and the
 * queue stay the same size.
 */
#include "app/core/thumb_memory.hpp"

#include <gtest/gtest.h>

#include <string>

namespace montaro::core {
namespace {

TEST(ThumbMemory, KeepsAtMostTheLimitOfFailedHashesForgettingTheOldest) {
  ThumbState state;
  for (std::size_t i = 0; i < ThumbState::k_failed_limit; ++i) state.remember_failed("h" + std::to_string(i));
  state.remember_failed("h0");  // already known: nothing changes
  EXPECT_EQ(state.failed_thumbs.size(), ThumbState::k_failed_limit);
  EXPECT_TRUE(state.failed_thumbs.contains("h0"));

  // One hash past the limit drops only the oldest, h0. Its repeat above did not make it any
  // younger, and h1 stays.
  state.remember_failed("newest");
  EXPECT_EQ(state.failed_thumbs.size(), ThumbState::k_failed_limit);
  EXPECT_EQ(state.failed_order.size(), ThumbState::k_failed_limit);
  EXPECT_FALSE(state.failed_thumbs.contains("h0"));
  EXPECT_TRUE(state.failed_thumbs.contains("h1"));
  EXPECT_TRUE(state.failed_thumbs.contains("newest"));
}

}  // namespace
}  // namespace montaro::core
