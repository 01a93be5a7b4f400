/*
 * Tests the fetch's bookkeeping without a network: with no engine running, the coroutine skips the
 * transfer and goes straight to ending the fetch, and the gate's records are then read directly.
 */
#include "app/shares/thumb_fetch.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_future.hpp>

#include "app/core/app.hpp"
#include "app/core/app_services.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/shares/detail/thumb_state.hpp"
#include "app/shares/thumb_gate.hpp"
#include "tests/support/fake_shell.hpp"
#include "tests/support/test_state.hpp"

namespace montaro::shares {
namespace {

namespace asio = boost::asio;

TEST(ThumbFetch, WithoutARunningEngineItEndsQuietlyAndItsStartStillCounts) {
  test::FakeShell shell;
  runtime::Runtime runtime{2};
  core::App app{shell, runtime};
  test::TestState t;
  app.install_state(t.state);
  const auto now = t.state->services().clock.steady_now();
  {
    auto held = detail::thumb_state(*t.state).lock();
    // The coroutine is called directly below, past request_share_thumbs, so the test registers the
    // start itself; without it the in_flight check would pass for nothing.
    ASSERT_TRUE(begin_thumb_fetch(*held, "share:1:2", now));
  }
  // Waiting on the future means the coroutine has finished before its effects are checked.
  asio::co_spawn(runtime::io_context(runtime),
                 fetch_share_thumbs(app, "share:1:2", "not a ticket", {std::string(64, 'a')}),
                 asio::use_future)
      .get();
  {
    auto held = detail::thumb_state(*t.state).lock();
    EXPECT_FALSE(held->in_flight.contains("share:1:2"));
    EXPECT_TRUE(held->last_fetch.contains("share:1:2"));
    // Within the minute the gate refuses it, though nothing runs.
    EXPECT_FALSE(begin_thumb_fetch(*held, "share:1:2", now));
  }
  EXPECT_FALSE(t.events->saw("thumbs-changed"));
  // The gate asks for nothing without a ticket or hashes.
  request_share_thumbs(app, "share:1:3", "", {std::string(64, 'a')});
  request_share_thumbs(app, "share:1:4", "ticket", {});
  // begin_thumb_fetch writes last_fetch within the request call itself, so a missing entry right
  // after the call shows the gate was not passed.
  auto held = detail::thumb_state(*t.state).lock();
  EXPECT_FALSE(held->last_fetch.contains("share:1:3"));
  EXPECT_FALSE(held->last_fetch.contains("share:1:4"));
}

}  // namespace
}  // namespace montaro::shares
