#include "app/key_material/key_status.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "app/core/app_services.hpp"

namespace montaro::keys {
namespace {

TEST(WakeSignal, SeveralWakeUpsCountAsOne) {
  WakeSignal signal;
  signal.wake();
  signal.wake();
  signal.wake();
  EXPECT_TRUE(signal.take());
  EXPECT_FALSE(signal.take());
}

TEST(WakeSignal, AWakeUpBeforeAnyoneListensIsKept) {
  WakeSignal signal;
  signal.wake();
  int told = 0;
  signal.listen([&] { ++told; });
  EXPECT_EQ(told, 0);
  EXPECT_TRUE(signal.take());
}

TEST(WakeSignal, TellsTheListenerFromTheWakingThreadUntilItStops) {
  WakeSignal signal;
  std::atomic<int> told{0};
  std::thread::id told_on;
  signal.listen([&] {
    told_on = std::this_thread::get_id();
    ++told;
  });
  std::jthread waker([&] { signal.wake(); });
  waker.join();
  EXPECT_EQ(told, 1);
  EXPECT_NE(told_on, std::this_thread::get_id());
  EXPECT_TRUE(signal.take());

  signal.listen({});
  signal.wake();
  EXPECT_EQ(told, 1);
  EXPECT_TRUE(signal.take());
}

TEST(KeyStatusSlot, EmptyUntilTheFirstRoundEnds) {
  KeyStatusSlot slot;
  EXPECT_FALSE(slot.get());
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
}  // namespace montaro::keys
