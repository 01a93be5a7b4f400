/*
 * Pins down how a Reply settles: the first finish fixes the result, and a blocked thread, a
 * handler parked beforehand and one added afterwards all receive it.
 */
#include "engine/net/channel.hpp"

#include <gtest/gtest.h>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/io_context.hpp>

#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace montaro::engine::net {
namespace {

namespace asio = boost::asio;

TEST(Reply, TheFirstFinishDecidesWhatEveryWaiterGets) {
  struct Case {
    std::string name;
    std::vector<std::optional<int>> finishes;
    std::optional<int> expected;
  };
  const std::vector<Case> cases = {
      {"a value", {7}, 7},
      {"none", {std::nullopt}, std::nullopt},
      {"a value, then none", {7, std::nullopt}, 7},
      {"none, then a value", {std::nullopt, 7}, std::nullopt},
      {"two values", {7, 8}, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reply<int> reply;
    asio::io_context io;
    // The outer optional tells whether a waiter was answered, the inner one what it got: finishing
    // with none leaves the outer engaged around an empty inner.
    std::optional<std::optional<int>> parked, late, blocked;
    reply.async_wait(asio::bind_executor(io, [&](std::optional<int> value) { parked = value; }));
    // This thread may reach wait before or after the finishes below; either order must give the
    // same result.
    std::thread waiter([&] { blocked = reply.wait(); });
    for (const auto& value : c.finishes) reply.finish(value);
    // Joining first makes `blocked` readable here without a lock.
    waiter.join();
    reply.async_wait(asio::bind_executor(io, [&](std::optional<int> value) { late = value; }));
    // Async waiters complete on their own executor, never inside finish or async_wait.
    EXPECT_FALSE(parked.has_value());
    EXPECT_FALSE(late.has_value());
    io.run();
    ASSERT_TRUE(parked && late && blocked);
    EXPECT_EQ(*parked, c.expected);
    EXPECT_EQ(*late, c.expected);
    EXPECT_EQ(*blocked, c.expected);
  }
}

TEST(Reply, SetIsFinishWithAValue) {
  Reply<std::string> reply;
  reply.set("allow");
  // Comes second, so it must not replace "allow".
  reply.finish(std::nullopt);
  EXPECT_EQ(reply.wait(), std::optional<std::string>("allow"));
}

}  // namespace
}  // namespace montaro::engine::net
