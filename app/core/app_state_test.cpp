/*
 * Exercises the application state over a real database file in a temporary folder: settings read
 * under the database lock, the engine cell with its own lock, and user_error, which turns an error
 * into text and, for a sign-out, drops the session token and emits an event. RecordingSink catches
 * those events so the tests can count them. The two tests at the end cover the guarded value and
 * the set-once cell on their own, without a state.
 */
#include "app/core/app_state.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/core/settings.hpp"
#include "app/core/user_error.hpp"
#include "app/server/request_error.hpp"
#include "tests/support/test_support.hpp"

namespace montaro::core {

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using test::TempDir;

struct RecordingSink : EventSink {
  base::Status emit(std::string_view name, std::string_view payload_json) override {
    std::lock_guard lock(mutex);
    // Recorded before the failure is decided, so an emit that fails still counts as an attempt.
    events.emplace_back(name, payload_json);
    if (failing) return base::fail("no window");
    return {};
  }
  std::mutex mutex;
  std::vector<std::pair<std::string, std::string>> events;
  bool failing = false;
};

// Needs no behaviour: the tests compare pointers to tell which engine the cell holds.
struct FakeEngine : TransferEngine {};

class AppStateTest : public ::testing::Test {
 protected:
  // The folder and sink are declared before `state_`, so they are ready here and outlive it.
  // ASSERT macros can't be used in a constructor, hence EXPECT.
  AppStateTest() {
    auto db = open_database(dir_ / "montaro.db");
    EXPECT_TRUE(db.ok());
    state_ = std::make_unique<AppState>(
        dir_.path(), std::string(64, 'a'), std::optional<std::string>("dev1"),
        Database{std::move(db).value(),
                 std::make_shared<SecretProtector>(std::make_unique<FileKeyStore>(dir_ / "key"))},
        sink_);
  }

  TempDir dir_;
  std::shared_ptr<RecordingSink> sink_ = std::make_shared<RecordingSink>();
  std::unique_ptr<AppState> state_;
};

TEST_F(AppStateTest, KeepsWhatItWasMadeWith) {
  EXPECT_EQ(state_->data_folder(), dir_.path());
  EXPECT_EQ(state_->endpoint_id(), std::string(64, 'a'));
  EXPECT_EQ(state_->profile(), "dev1");
}

TEST_F(AppStateTest, GetSettingReadsUnderTheLockAndTurnsErrorsIntoAbsent) {
  EXPECT_EQ(get_setting(*state_, "user_email"), std::nullopt);
  {
    auto connection = state_->lock_database();
    ASSERT_TRUE(write_setting(*connection, "user_email", "ann@example.com").ok());
    ASSERT_TRUE(write_setting(*connection, "session_token", "tok").ok());
  }
  EXPECT_EQ(get_setting(*state_, "user_email"), "ann@example.com");
  EXPECT_EQ(get_setting(*state_, "session_token"), "tok");
  // The lock taken here is a temporary that ends with the statement, so get_setting below can take
  // it again. With the table gone the read fails, and get_setting answers the same as for a
  // missing key.
  ASSERT_TRUE(state_->lock_database()->db.exec("DROP TABLE settings").ok());
  EXPECT_EQ(get_setting(*state_, "user_email"), std::nullopt);
}

TEST_F(AppStateTest, ConcurrentSettingWritersAreSerialised) {
  constexpr int k_rounds = 200;
  auto writer = [&](std::string own_key) {
    for (int i = 0; i < k_rounds; ++i) {
      // Held until the end of the round. If it were released between read and write, both threads
      // could read 5 and both write 6, losing a count.
      auto connection = state_->lock_database();
      // Read, change and write one shared value: only a serialised pair of writers ends at 2x.
      auto current = read_setting(*connection, "counter");
      ASSERT_TRUE(current.ok());
      const int value = current->has_value() ? std::stoi(**current) : 0;
      ASSERT_TRUE(write_setting(*connection, "counter", std::to_string(value + 1)).ok());
      ASSERT_TRUE(write_setting(*connection, own_key, std::to_string(i)).ok());
      ASSERT_TRUE(write_setting(*connection, "session_token", own_key + std::to_string(i)).ok());
      EXPECT_EQ(**read_setting(*connection, "session_token"), own_key + std::to_string(i));
    }
  };
  std::thread first(writer, "first");
  std::thread second(writer, "second");
  first.join();
  second.join();
  // Two writers of 200 rounds make 400; each writer's own key ends at its last index, 199.
  EXPECT_EQ(get_setting(*state_, "counter"), std::to_string(2 * k_rounds));
  EXPECT_EQ(get_setting(*state_, "first"), std::to_string(k_rounds - 1));
  EXPECT_EQ(get_setting(*state_, "second"), std::to_string(k_rounds - 1));
  const auto token = get_setting(*state_, "session_token");
  // Whichever thread wrote last did so in its final round, so the token is first199 or second199.
  EXPECT_TRUE(token == "first" + std::to_string(k_rounds - 1) ||
              token == "second" + std::to_string(k_rounds - 1));
}

TEST_F(AppStateTest, EngineCellIsEmptyThenFilledOnce) {
  auto waiting = state_->engine();
  ASSERT_FALSE(waiting.ok());
  EXPECT_EQ(waiting.error().full_text(), "The transfer engine is still starting.");
  EXPECT_EQ(state_->engine(k_engine_starting_try_again).error().full_text(),
            "The transfer engine is still starting. Try again in a moment.");
  EXPECT_EQ(state_->engine_if_running(), nullptr);

  auto engine = std::make_shared<FakeEngine>();
  EXPECT_TRUE(state_->set_engine(engine));
  // A second engine is refused and the first stays; a new one fits only after take_engine has
  // emptied the cell.
  EXPECT_FALSE(state_->set_engine(std::make_shared<FakeEngine>()));
  ASSERT_TRUE(state_->engine().ok());
  EXPECT_EQ(*state_->engine(), engine);
  EXPECT_EQ(state_->engine_if_running(), engine);
}

TEST_F(AppStateTest, EngineReadersGetAnAnswerWhileTheEngineStarts) {
  std::atomic<bool> seen_empty{false};
  std::atomic<bool> seen_filled{false};
  auto engine = std::make_shared<FakeEngine>();
  std::vector<std::thread> readers;
  for (int i = 0; i < 4; ++i) {
    // One reader seeing the engine sets the shared flag, which ends the loops of the other three
    // too.
    readers.emplace_back([&] {
      while (!seen_filled.load()) {
        auto current = state_->engine_if_running();
        if (current) {
          EXPECT_EQ(current, engine);
          seen_filled = true;
        } else {
          seen_empty = true;
        }
      }
    });
  }
  // The database lock is held meanwhile: readers of the engine never wait for it.
  {
    auto connection = state_->lock_database();
    // Waits for an empty read before filling the cell; otherwise the readers might start late and
    // meet the engine at once.
    ASSERT_TRUE(test::wait_for([&] { return seen_empty.load(); }));
    state_->set_engine(engine);
    ASSERT_TRUE(test::wait_for([&] { return seen_filled.load(); }));
  }
  for (auto& reader : readers) reader.join();
}

TEST_F(AppStateTest, SignedOutErrorForgetsTheSessionAndTellsTheWindows) {
  {
    auto connection = state_->lock_database();
    ASSERT_TRUE(write_setting(*connection, "session_token", "tok").ok());
    ASSERT_TRUE(write_setting(*connection, "user_email", "ann@example.com").ok());
  }
  base::Error error = server::signed_out_error();
  // The added context must not hide the sign-out: user_error still recognises it and puts the
  // context in front of the text.
  error.context("couldn't list workspaces");
  EXPECT_EQ(user_error(*state_, error),
            "couldn't list workspaces: You were signed out. Please sign in again.");
  EXPECT_EQ(get_setting(*state_, "session_token"), std::nullopt);
  EXPECT_EQ(get_setting(*state_, "user_email"), "ann@example.com");
  ASSERT_EQ(sink_->events.size(), 1u);
  EXPECT_EQ(sink_->events[0], std::make_pair(std::string("account-changed"), std::string("null")));

  // Already signed out, and no window to tell: still the same text, still emitted.
  sink_->failing = true;
  EXPECT_EQ(user_error(*state_, server::signed_out_error()),
            "You were signed out. Please sign in again.");
  EXPECT_EQ(sink_->events.size(), 2u);
}

TEST_F(AppStateTest, OtherErrorsChangeNothing) {
  {
    auto connection = state_->lock_database();
    ASSERT_TRUE(write_setting(*connection, "session_token", "tok").ok());
  }
  // The last error has the exact sign-out wording but is a plain error, so recognition can't rest
  // on the text: the token stays and no event goes out.
  for (base::Error error : {base::Error("not found"), server::totp_required_error(),
                      base::Error("You were signed out. Please sign in again.")}) {
    EXPECT_EQ(user_error(*state_, error), base::error_text(error));
  }
  EXPECT_EQ(get_setting(*state_, "session_token"), "tok");
  EXPECT_TRUE(sink_->events.empty());
}

TEST_F(AppStateTest, SignedOutWithABrokenDatabaseStillAnswers) {
  ASSERT_TRUE(state_->lock_database()->db.exec("DROP TABLE settings").ok());
  // Forgetting the token can't work without the table, yet the user still gets the text and the
  // event is still sent.
  EXPECT_EQ(user_error(*state_, server::signed_out_error()),
            "You were signed out. Please sign in again.");
  EXPECT_EQ(sink_->events.size(), 1u);
}

TEST(GuardedDeathTest, LockLeftByAFailedHolderEndsTheProgram) {
  base::Guarded<int> value("test value", 1);
  try {
    // The exception destroys `held` while unwinding, which marks the value as possibly
    // half-changed; the next lock() ends the process instead of handing it out.
    auto held = value.lock();
    *held = 2;
    throw std::runtime_error("holder failed");
  } catch (const std::runtime_error&) {
  }
  // The statement runs in a child process, so the test program itself lives on.
  EXPECT_DEATH((void)value.lock(), "The test value lock was held by a thread that failed");
}

TEST(SetOnce, FirstValueStays) {
  base::SetOnce<std::shared_ptr<int>> cell;
  EXPECT_FALSE(cell.is_set());
  EXPECT_EQ(cell.get(), std::nullopt);
  auto first = std::make_shared<int>(1);
  EXPECT_TRUE(cell.set(first));
  EXPECT_FALSE(cell.set(std::make_shared<int>(2)));
  EXPECT_TRUE(cell.is_set());
  EXPECT_EQ(*cell.get(), first);
}

}  // namespace
}  // namespace montaro::core
