#include "app/review/workflow/item_ids.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <thread>
#include <vector>

#include "tests/support/test_state.hpp"

namespace montaro::review {
namespace {

using std::chrono::nanoseconds;
using std::chrono::system_clock;

std::string last_number(const std::string& id) { return id.substr(id.rfind('-') + 1); }

TEST(ItemIds, Parts) {
  const system_clock::time_point at{nanoseconds(1'700'000'000'123'456'789)};
  EXPECT_EQ(item_id(ItemKind::note, "42", at, 0), "note:42-1700000000123456789-0");
  EXPECT_EQ(item_id(ItemKind::task, "42", at, 17), "task:42-1700000000123456789-17");
  // Made within the same nanosecond, ids differ by their number alone.
  EXPECT_NE(item_id(ItemKind::note, "42", at, 1), item_id(ItemKind::note, "42", at, 2));
  EXPECT_EQ(item_id(ItemKind::note, "7", system_clock::time_point{nanoseconds(-5)}, 3),
            "note:7-0-3");
}

TEST(ItemIds, SignInFirst) {
  test::TestState t;
  auto none = new_item_id(*t.state, ItemKind::note);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(), "Sign in first.");
  t.set("server_device_id", "");
  EXPECT_FALSE(new_item_id(*t.state, ItemKind::task).ok());
}

// The counter starts with the process; the check runs in a process of its own so that other
// tests of this program have not used it yet.
TEST(ItemIds, FirstIdOfAProcessEndsInZero) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        test::TestState t;
        t.set("server_device_id", "9");
        auto id = new_item_id(*t.state, ItemKind::note);
        const bool first = id.ok() && id->starts_with("note:9-") && id->ends_with("-0");
        auto next = new_item_id(*t.state, ItemKind::task);
        const bool second = next.ok() && next->starts_with("task:9-") && next->ends_with("-1");
        std::exit(first && second ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ItemIds, IdsFromManyThreadsAllDiffer) {
  test::TestState t;
  t.set("server_device_id", "42");
  constexpr int k_threads = 4;
  constexpr int k_each = 500;
  std::vector<std::vector<std::string>> made(k_threads);
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < k_threads; ++i) {
      threads.emplace_back([&, i] {
        for (int n = 0; n < k_each; ++n) {
          auto id = new_item_id(*t.state, n % 2 ? ItemKind::task : ItemKind::note);
          made[i].push_back(id ? *id : "failed");
        }
      });
    }
  }
  std::set<std::string> numbers;
  for (const auto& ids : made) {
    for (const std::string& id : ids) {
      ASSERT_TRUE(id.starts_with("note:42-") || id.starts_with("task:42-")) << id;
      numbers.insert(last_number(id));
    }
  }
  // Notes and cards share one counter: every number is taken once.
  EXPECT_EQ(numbers.size(), static_cast<std::size_t>(k_threads * k_each));
}

}  // namespace
}  // namespace montaro::review
