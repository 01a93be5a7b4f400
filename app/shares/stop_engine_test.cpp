#include "app/shares/stop_engine.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "tests/support/fake_shell.hpp"
#include "tests/support/test_state.hpp"

namespace montaro::shares {
namespace {

// Each stop takes a hold on the state for its wait and gives back that one only; a hold given
// back twice frees the state under its other owners at the next stop, or at quitting.
TEST(StopEngineTest, EveryStopGivesBackOnlyTheHoldOnTheStateItTook) {
  test::FakeShell shell;
  runtime::Runtime runtime{2};
  core::App app{shell, runtime};
  test::TestState t;
  app.install_state(t.state);
  const long owners = t.state.use_count();  // the test's and the app's
  for (int i = 0; i < 3; ++i) {
    auto strand = boost::asio::make_strand(runtime::io_context(runtime));
    boost::asio::co_spawn(strand, stop_engine(app), boost::asio::use_future).get();
    // The coroutine's frame may still be going when the answer arrives.
    ASSERT_TRUE(test::wait_for([&] { return t.state.use_count() <= owners; })) << i;
    ASSERT_EQ(t.state.use_count(), owners) << i;
  }
  runtime.shutdown();
  EXPECT_EQ(t.state.use_count(), owners);
}

}  // namespace
}  // namespace montaro::shares
