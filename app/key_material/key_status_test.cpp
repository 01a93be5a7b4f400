/*
 * Checks the life of a status record: none before the first round, an error that changes nothing
 * else, and a new record that replaces the old one whole. It also checks that applications share
 * neither the record nor the wake signal.
 */
#include "app/key_material/key_status.hpp"

#include <gtest/gtest.h>

#include "app/core/app_services.hpp"

namespace montaro::key_material {
namespace {

TEST(KeyStatusSlot, EmptyUntilTheFirstRoundEnds) {
  KeyStatusSlot slot;
  EXPECT_FALSE(slot.get());
  // An error alone must not create a record, so it is refused while the slot is empty.
  EXPECT_FALSE(slot.set_error("x"));
  EXPECT_FALSE(slot.get());

  KeyStatus status;
  status.state = "ready";
  status.waiting.push_back(
      KeyRequest{server::WorkspaceId(1), "Studio", server::UserId(2), "a@b.c", "code", "PK"});
  slot.replace(status);
  ASSERT_TRUE(slot.get());
  EXPECT_EQ(slot.get()->state, "ready");
  EXPECT_EQ(slot.get()->waiting.size(), 1u);
  EXPECT_FALSE(slot.get()->recovery);

  EXPECT_TRUE(slot.set_error("the server answered 500"));
  EXPECT_EQ(slot.get()->error, "the server answered 500");
  EXPECT_EQ(slot.get()->waiting.size(), 1u);

  // This record has no error and nothing waiting, so both must disappear with the old one.
  slot.replace(KeyStatus{"locked", {}, {}, {}, {}, {}, {}});
  EXPECT_EQ(slot.get()->state, "locked");
  EXPECT_FALSE(slot.get()->error);
  EXPECT_TRUE(slot.get()->waiting.empty());
}

TEST(KeyStatusSlot, EachApplicationHasItsOwn) {
  core::AppServices one, other;
  EXPECT_FALSE(one.key_status.get());
  one.key_status.replace(KeyStatus{"ready", {}, {}, {}, {}, {}, {}});
  EXPECT_EQ(one.key_status.get()->state, "ready");
  EXPECT_FALSE(other.key_status.get());
  one.key_wake.wake();
  EXPECT_FALSE(other.key_wake.take());
  EXPECT_TRUE(one.key_wake.take());
}

}  // namespace
}  // namespace montaro::key_material
