#pragma once
// For tests with two or more running application cores: one PC with a data folder that outlives
// its runs, its node key in it, the program's share start-up each time it runs, and its quitting
// (every download stopped when the download worker runs, then the shares and the engine).

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>

#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/key_store.hpp"
#include "app/core/session.hpp"
#include "app/keys/key_upkeep.hpp"
#include "app/keys/user_key.hpp"
#include "app/keys/ws_keys.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/server/calls.hpp"
#include "app/shares/stop_engine.hpp"
#include "app/startup/share_startup.hpp"
#include "base/hex.hpp"
#include "engine/blobs/node_key.hpp"
#include "engine/transfer_engine.hpp"
#include "tests/support/command_core.hpp"
#include "tests/support/key_round.hpp"
#include "tests/support/stand_in_service.hpp"
#include "tests/support/held_shares.hpp"

namespace montaro::test {

// A file of `size` bytes of `fill`, older than a share's settle time so the first publish takes it.
inline void write_aged_file(const std::filesystem::path& file, std::size_t size, char fill) {
  using namespace std::chrono_literals;
  std::filesystem::create_directories(file.parent_path());
  {
    std::ofstream out(file, std::ios::binary);
    const std::string block(std::min<std::size_t>(size, 1u << 20), fill);
    for (std::size_t left = size; left > 0;) {
      const std::size_t n = std::min(left, block.size());
      out.write(block.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
  }
  std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() - 60min);
}

// The key rounds that give both PCs their user keys, the owner's workspaces their key (handed to
// the member) and each PC its endpoint claim: the member's round first, so the owner trusts it.
inline void hand_out_keys(CommandCore& owner, CommandCore& member) {
  for (CommandCore* pc : {&member, &owner, &member}) {
    auto done = key_round(*pc, keys::workspace_key_upkeep());
    ASSERT_TRUE(done) << done.error().full_text();
  }
}

// What lets the member's PC download the owner's shares of the workspace: the keys handed out,
// and the owner's grant of the whole workspace.
inline void let_download(CommandCore& owner, CommandCore& member, server::WorkspaceId workspace) {
  hand_out_keys(owner, member);
  if (::testing::Test::HasFatalFailure()) return;
  const auto user = keys::stored_user_id(*member.t.state);
  ASSERT_TRUE(user);
  ASSERT_TRUE(server::put_grant(server::session_client(*owner.t.state), workspace, *user, "ws", true));
}

class SharePc;

// The owner's workspace `name`, joined by the member by invite, with the member let download its
// shares. Both PCs must be signed in; a fatal failure leaves the id empty.
inline server::WorkspaceId workspace_to_download(SharePc& owner, SharePc& member,
                                                 const std::string& name);

class SharePc {
 public:
  explicit SharePc(const StandInService& service) : service_(service) {
    std::ofstream(data_ / "device.key") << base::hex_lower(key_.seed());
    open();
  }
  ~SharePc() { close(); }

  void open() {
    core_ = std::make_unique<CommandCore>(data_.path(), "dev", commands::CoreServices{},
                                          key_.id_hex());
    core_->t.set("server_url", service_.url());
    // The key store, as the program loads it at start.
    auto connection = core_->t.state->lock_database();
    auto rows = core::e2e_key_rows(*connection);
    ASSERT_TRUE(rows) << rows.error().full_text();
    core::load_key_store(core_->t.state->services().keys, connection->secrets.get(), *rows);
  }
  // As the program quits: the downloads first, then the shares and the engine.
  void close() {
    using namespace std::chrono_literals;
    if (!core_) return;
    if (auto stop = core_->app.stop_downloads()) {
      auto stopped = std::make_shared<std::promise<void>>();
      (*stop)([stopped] { stopped->set_value(); });
      EXPECT_EQ(stopped->get_future().wait_for(60s), std::future_status::ready);
    }
    auto strand = boost::asio::make_strand(runtime::io_context(core_->runtime));
    boost::asio::co_spawn(strand, shares::stop_engine(core_->app), boost::asio::use_future).get();
    core_->runtime.shutdown();
    core_.reset();
  }
  // Waits until the engine runs and every share is published.
  void start() {
    using namespace std::chrono_literals;
    startup::start_share_service(core_->app);
    ASSERT_TRUE(wait_for([&] { return engine() != nullptr; }, 30s));
    ASSERT_TRUE(wait_for([&] {
      auto held = test::hold_shares(core_->app);
      return std::all_of(held->begin(), held->end(), [](const auto& e) { return e.second.published; });
    }, 60s));
  }

  CommandCore& core() { return *core_; }
  core::AppState& state() { return *core_->t.state; }
  engine::TransferEngine* engine() {
    auto running = state().engine_if_running();
    return running ? running->transfer() : nullptr;
  }
  server::ApiClient client() { return server::session_client(state()); }
  const std::string& endpoint() const { return endpoint_; }
  const std::filesystem::path& data() const { return data_.path(); }

 private:
  const StandInService& service_;
  TempDir data_;
  const engine::blobs::NodeKey key_ = engine::blobs::NodeKey::generate();
  const std::string endpoint_ = key_.id_hex();
  std::unique_ptr<CommandCore> core_;
};

inline server::WorkspaceId workspace_to_download(SharePc& owner, SharePc& member,
                                                 const std::string& name) {
  auto made = server::post_workspace(owner.client(), name);
  EXPECT_TRUE(made) << made.error().full_text();
  if (!made) return {};
  auto invite = server::post_invite(owner.client(), made->id, {}, std::nullopt);
  EXPECT_TRUE(invite);
  if (!invite || !server::post_code_accept(member.client(), invite->code)) {
    ADD_FAILURE() << "the member did not join " << name;
    return {};
  }
  let_download(owner.core(), member.core(), made->id);
  return made->id;
}

}  // namespace montaro::test
