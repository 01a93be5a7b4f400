// The dock's service on real sockets with timers moved by hand: off, a taken port and its retry,
// a change of port, and what its log shows of the secret link.

#include "app/dock/dock_server.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <spdlog/spdlog.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "app/dock/testing/dock_client.hpp"
#include "app/obs/dock_link.hpp"
#include "app/obs/obs_state.hpp"
#include "app/obs/testing/flag_fixture.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/runtime/testing/manual_timers.hpp"
#include "base/testing/log_capture.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::dock {
namespace {

using namespace std::chrono_literals;
using testing::DockClient;

// The tests compare this with the stored error as a whole, so it has to match the server's text
// character for character.
std::string port_message(std::uint16_t port) {
  return "Port " + std::to_string(port) +
         " is used by another program, so the dock and macro-pad links are off. Choose another "
         "port.";
}

// The constructor switches the dock on but starts nothing, so a test can choose its port before
// start(). The server's coroutine holds references to both the app and the timers, so the runtime
// is shut down in the destructor's body, before either member is destroyed.
struct ServerFixture {
  ServerFixture() { app.setting("obs_enabled", "1"); }
  ~ServerFixture() { app.app.runtime().shutdown(); }
  void start() {
    boost::asio::co_spawn(runtime::io_context(app.app.runtime()), run_dock_server(app.app, timers),
                          boost::asio::detached);
  }
  // Only stores the value; a test whose server is already running calls changed() afterwards to
  // have it read again.
  void use_port(std::uint16_t port) { app.setting("dock_port", std::to_string(port)); }
  void changed() { obs::obs_tables(*app.state).dock_settings_changed.wake(); }
  obs::DockInfo info() { return obs::dock_info(*app.state); }
  // Both halves are needed: after a change of port the old listener's running status can still be
  // read for a moment, and only a connection to the given port tells the two apart.
  bool serving_on(std::uint16_t port) {
    return test::wait_for([&] { return info().running && DockClient(port).connected(); });
  }

  obs::testing::FlagFixture app;
  runtime::testing::ManualTimers timers;
};

// Holds a port the way another program would.
struct TakenPort {
  // Declared before the acceptor, which is built on it and must be destroyed first.
  boost::asio::io_context io;
  // Port 0 lets the system pick a free port. The optional lets a test free the port midway with
  // reset().
  std::optional<boost::asio::ip::tcp::acceptor> acceptor{
      std::in_place, io,
      boost::asio::ip::tcp::endpoint{boost::asio::ip::address_v4::loopback(), 0}};
  std::uint16_t port() const { return acceptor->local_endpoint().port(); }
};

TEST(DockServer, OffBindsNothing) {
  // Only the exact text "1" switches the dock on, so a missing setting, "true" and a "1" with a
  // space before it all count as off.
  const std::optional<std::string> values[] = {std::nullopt, "0", "true", " 1"};
  for (const auto& value : values) {
    SCOPED_TRACE(value.value_or("(none)"));
    ServerFixture f;
    if (value) {
      f.app.setting("obs_enabled", *value);
    } else {
      // The fixture has already written "1", so the case without a value has to delete the
      // setting. The connection is released at the end of this branch, before the server starts.
      auto connection = f.app.state->lock_database();
      ASSERT_TRUE(core::delete_setting(*connection, "obs_enabled"));
    }
    const std::uint16_t port = testing::free_port();
    f.use_port(port);
    f.start();
    // The one event comes from the pass that found the dock off. Waiting for it makes sure the
    // checks below look at a decision already taken, not at a server that hasn't run yet.
    ASSERT_TRUE(test::wait_for([&] { return f.app.obs_changed() == 1; }));
    EXPECT_FALSE(DockClient(port).connected());
    const obs::DockInfo info = f.info();
    EXPECT_FALSE(info.running);
    EXPECT_EQ(info.error, std::nullopt);
    // The off state waits without a time limit, so it starts no timer; a settings change or the
    // program's stop ends it.
    EXPECT_TRUE(f.timers.pending().empty());
  }
}

TEST(DockServer, ATakenPortShowsTheMessageAndIsTriedAgainAfterHalfAMinute) {
  ServerFixture f;
  TakenPort taken;
  const std::uint16_t port = taken.port();
  f.use_port(port);
  f.start();
  ASSERT_TRUE(test::wait_for([&] { return f.info().error == port_message(port); }));
  EXPECT_FALSE(f.info().running);
  // The error is shown before the wait starts its timer. Without this line the clock could be
  // moved before there is a timer to fire, and the retry would then come later than the test
  // expects.
  ASSERT_TRUE(test::wait_for([&] { return f.timers.pending() == std::vector{30000ms}; }));
  taken.acceptor.reset();
  // 29 s leaves the 30000 ms timer one second short; the next step of 1 s completes it.
  f.timers.advance(29s);
  EXPECT_FALSE(f.info().running);
  f.timers.advance(1s);
  ASSERT_TRUE(f.serving_on(port));
  // The successful bind shows a fresh status, which clears the earlier error.
  EXPECT_EQ(f.info().error, std::nullopt);
}

TEST(DockServer, ATakenPortIsTriedAgainAtOnceWhenTheSettingsChange) {
  ServerFixture f;
  TakenPort taken;
  const std::uint16_t port = taken.port();
  f.use_port(port);
  f.start();
  ASSERT_TRUE(test::wait_for([&] { return f.info().error == port_message(port); }));
  taken.acceptor.reset();
  // The clock is never moved here, so the change alone has to end the wait. It may be raised
  // before that wait begins: the signal keeps it, and the wait looks at it on starting.
  f.changed();
  ASSERT_TRUE(f.serving_on(port));
}

TEST(DockServer, AnotherPortStopsTheOldListenerAndBindsTheNewOne) {
  ServerFixture f;
  const std::uint16_t first = testing::free_port();
  f.use_port(first);
  f.start();
  ASSERT_TRUE(f.serving_on(first));
  // An open connection that sends no request, there to show that stopping the listener closes idle
  // clients too. The timers stand still in this test, so the two-second grace can't run out and
  // the old listener has to end without it.
  DockClient waiting(first);
  ASSERT_TRUE(waiting.connected());
  const int told = f.app.obs_changed();
  std::uint16_t second = testing::free_port();
  while (second == first) second = testing::free_port();
  f.use_port(second);
  f.changed();
  // Stopping the old listener resets the status without sending an event; the count grows when the
  // next pass shows its own status.
  ASSERT_TRUE(test::wait_for([&] { return f.app.obs_changed() > told; }));
  ASSERT_TRUE(f.serving_on(second));
  EXPECT_TRUE(waiting.closed_by_server());
  EXPECT_FALSE(DockClient(first).connected());
  // Switching off stops it too.
  f.app.setting("obs_enabled", "0");
  f.changed();
  // Two waits, because the listener is stopped first and the status is reset only after it has
  // ended.
  ASSERT_TRUE(test::wait_for([&] { return !DockClient(second).connected(); }));
  ASSERT_TRUE(test::wait_for([&] { return !f.info().running; }));
}

TEST(DockServer, RepliesCarryTheFiveHeadersAndTheLogNeverShowsTheToken) {
  base::testing::LogCapture log;
  const auto level = spdlog::get_level();
  // The level is process-wide, so the earlier one is kept and put back below. Debug lets the
  // request lines through to the capture.
  spdlog::set_level(spdlog::level::debug);
  ServerFixture f;
  const std::uint16_t port = testing::free_port();
  f.use_port(port);
  f.start();
  ASSERT_TRUE(f.serving_on(port));
  const std::string url = f.info().url;
  // Skips the three characters of "/t/" and takes the 32 of the token that follow.
  const std::string token = url.substr(url.find("/t/") + 3, 32);
  // The page itself, a call with a query, the link without its last slash, and a link with only
  // half the token. All four must be answered with the same five headers first, whatever their
  // status.
  const std::string targets[] = {"/t/" + token + "/", "/t/" + token + "/api/state?x=1",
                                 "/t/" + token, "/t/" + token.substr(0, 16) + "/"};
  for (const std::string& target : targets) {
    DockClient client(port);
    ASSERT_TRUE(client.send(testing::get(target, port)));
    auto reply = client.reply();
    ASSERT_TRUE(reply);
    EXPECT_EQ(testing::first_five_names(*reply), testing::k_five_names);
  }
  // Shows that request lines do reach the capture, with the token replaced; otherwise the search
  // below would pass on an empty log.
  ASSERT_TRUE(test::wait_for([&] { return log.contains("/t/…/api/state?x=1"); }));
  spdlog::set_level(level);
  for (const std::string& line : log.lines()) {
    // Looking for the first 16 characters finds the whole token as well as the half sent by the
    // last target.
    EXPECT_EQ(line.find(token.substr(0, 16)), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace montaro::dock
