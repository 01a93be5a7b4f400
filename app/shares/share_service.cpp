#include "app/shares/share_service.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <memory>
#include <stop_token>
#include <utility>

#include "app/core/app.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/session.hpp"
#include "app/core/settings.hpp"
#include "app/core/share_table.hpp"
#include "app/places/path_match.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/runtime/runtime_executors.hpp"
#include "app/shares/announcement_check.hpp"
#include "app/shares/due_shares.hpp"
#include "app/shares/engine_start.hpp"
#include "app/shares/session_relays.hpp"
#include "app/shares/share_db.hpp"
#include "app/shares/shares_changed.hpp"
#include "app/shares/watch_share.hpp"
#include "base/log.hpp"
#include "engine/blobs/relays.hpp"
#include "engine/node_access.hpp"

namespace montaro::shares {

namespace {

namespace asio = boost::asio;

constexpr std::chrono::milliseconds k_sweep_interval{2000};
// Publishes under way at once. Each holds a thread of the blocking pool while it scans, so the
// pool keeps most of its threads for everything else.
constexpr std::size_t k_publishes_at_once = 3;
// How often this PC's announcements are looked for on the service: one that went is back well
// within a minute. Mostly a look in the cached list, which only a change empties.
constexpr std::chrono::seconds k_announcement_look{20};

struct RegisteredShare {
  StoredShare row;
  bool inside_temporary_link = false;
};

// Owned by its coroutine; the stop hook holds it weakly.
class ShareService {
 public:
  ShareService(core::App& app, std::shared_ptr<core::AppState> state, ShareServiceOptions options)
      : app_(app),
        state_(std::move(state)),
        options_(std::move(options)),
        strand_(asio::make_strand(runtime::io_context(app.runtime()))),
        timer_((options_.timers ? *options_.timers : app.timers()).make()) {}

  static void start(std::shared_ptr<ShareService> service) {
    std::weak_ptr<ShareService> weak = service;
    service->app_.runtime().on_stop([weak] {
      if (auto held = weak.lock()) {
        held->stopped_ = true;
        asio::post(held->strand_, [held] { held->timer_->cancel(); });
      }
    });
    (void)service->state_->services().restart_engine.set([weak](std::function<void()> done) {
      auto held = weak.lock();
      if (!held) {
        if (done) done();
        return;
      }
      auto strand = held->strand_;
      asio::co_spawn(strand, restart(std::move(held)),
                     [done = std::move(done)](std::exception_ptr) {
                       if (done) done();
                     });
    });
    auto strand = service->strand_;
    asio::co_spawn(strand, run(std::move(service)), asio::detached);
  }

 private:
  static asio::awaitable<void> run(std::shared_ptr<ShareService> self) {
    co_await self->register_stored_shares();
    auto relays = co_await self->choose_relays();
    co_await self->start_engine(std::move(relays));
    emit_shares_changed(*self->state_);
    for (const auto& service : self->options_.engine_services) {
      if (service) service(self->app_);
    }
    co_await publish_loop(self);
  }

  // After a stop (core/engine_stop.hpp): the table is empty and the engine in the cell is stopped.
  // The publish loop runs on and takes the new engine at its next sweep.
  static asio::awaitable<void> restart(std::shared_ptr<ShareService> self) {
    auto drop = [&self] { self->state_->take_engine().reset(); };
    co_await runtime::spawn_blocking(self->app_.runtime(), drop);
    co_await self->register_stored_shares();
    auto relays = co_await self->choose_relays();
    co_await self->start_engine(std::move(relays));
    emit_shares_changed(*self->state_);
  }

  asio::awaitable<void> register_stored_shares() {
    auto read_rows = [this] {
      auto connection = state_->lock_database();
      auto rows = stored_shares(connection->db);
      return rows ? std::move(*rows) : std::vector<StoredShare>{};
    };
    const auto rows = co_await runtime::spawn_blocking(app_.runtime(), read_rows);
    for (const auto& row : rows) {
      // Read per share, before the project folders (which remove such links) start.
      auto inside_link = [this, &row] {
        auto connection = state_->lock_database();
        auto links = temporary_links(connection->db);
        if (!links) return false;
        return std::any_of(links->begin(), links->end(), [&](const auto& link) {
          return places::same_path(row.folder, link.second);
        });
      };
      const bool linked = co_await runtime::spawn_blocking(app_.runtime(), inside_link);
      co_await watch_share(app_, row.id, row.folder, row.workspace, row.project);
      if (linked) co_await mark_share_dirty(app_, row.id);
    }
  }

  struct Relays {
    std::vector<std::string> relays;
    std::string token;
  };

  asio::awaitable<Relays> choose_relays() {
    auto read = [this] {
      auto stored = core::get_setting(*state_, "relay_urls").value_or("");
      std::vector<std::string> kept =
          state_->services().relays.lock()->set(engine::blobs::split_relay_setting(stored));
      std::string joined;
      for (const auto& url : kept) joined += (joined.empty() ? "" : " ") + url;
      {
        auto connection = state_->lock_database();
        (void)core::write_setting(*connection, "relay_urls_in_use", joined);
      }
      auto token = core::get_setting(*state_, "session_token");
      Relays out;
      out.relays = chosen_relays(kept, server::service_base_url(*state_), token);
      if (!out.relays.empty()) out.token = *token;
      return out;
    };
    co_return co_await runtime::spawn_blocking(app_.runtime(), read);
  }

  asio::awaitable<void> start_engine(Relays relays) {
    EngineStart start;
    start.node_store = state_->data_folder() / "node-store";
    start.key_file = state_->data_folder() / "device.key";
    start.relays = std::move(relays.relays);
    start.relay_token = std::move(relays.token);
    start.relay_ca_file = state_->services().ca_file.value_or("");
    start.listen = options_.listen;
    if (!start.listen) start.listen = engine::blobs::SocketAddress{};  // 0.0.0.0, any port
    if (!options_.direct) start.listen.reset();
    start.online_wait = options_.online_wait;
    start.timers = options_.engine_timers;
    auto& runtime = app_.runtime();
    auto begin = [&start, &runtime] {
      return shares::start_engine(start, runtime::engine_executors(runtime),
                                  std::make_shared<engine::NodeAccess>());
    };
    auto started = co_await runtime::spawn_blocking(runtime, begin);
    if (started) {
      std::shared_ptr<core::TransferEngine> engine = std::move(*started);
      if (!state_->set_engine(engine)) {
        // A cell filled already keeps its engine; this one stops, away from the runtime's task
        // workers that it runs on.
        auto drop = [engine = std::move(engine)]() mutable {
          engine->stop();
          engine.reset();
        };
        co_await runtime::spawn_blocking(runtime, drop);
        co_return;
      }
      // The engine runs on the runtime's threads, so it stops before they are joined. A runtime
      // already stopping would run the hook here, on a task worker: the engine stops with the
      // state then.
      if (!runtime.stopping()) {
        runtime.on_stop([running = std::weak_ptr<core::TransferEngine>(engine)] {
          if (auto kept = running.lock()) kept->stop();
        });
      }
      // A sign-in while the engine started found no engine to hand its relays to.
      co_await runtime::spawn_blocking(runtime, [this] { follow_session(*state_); });
      co_return;
    }
    const std::string text =
        std::string(k_engine_did_not_start) + base::error_text(started.error());
    base::log_warn("shares", text);
    auto mark_failed = [&text](core::ShareTable::Map& entries) {
      for (auto& [id, entry] : entries) {
        entry.status = core::ShareStatus::failed;
        entry.error = text;
        entry.not_watching = false;
      }
    };
    co_await app_.share_table().run(std::move(mark_failed));
  }

  // Every sweep starts the due shares' publishes, each a task of its own, so one that takes long
  // (a large folder, a slow drive) holds no other share back past its turn.
  static asio::awaitable<void> publish_loop(std::shared_ptr<ShareService> self) {
    using Started = std::vector<std::pair<std::int64_t, std::stop_token>>;
    for (;;) {
      co_await runtime::wait(*self->timer_, k_sweep_interval);
      if (self->ended()) co_return;
      std::shared_ptr<core::TransferEngine> running = self->state_->engine_if_running();
      if (running == nullptr || running->transfer() == nullptr) continue;
      look_for_announcements(self);
      auto take_due = [&self](core::ShareTable::Map& entries) {
        Started started;
        std::size_t busy = static_cast<std::size_t>(
            std::count_if(entries.begin(), entries.end(),
                          [](const auto& item) { return item.second.publishing; }));
        for (std::int64_t id : due_shares(entries, self->options_.publish.clock->steady_now())) {
          if (busy >= k_publishes_at_once) break;
          core::ShareEntry& entry = entries.at(id);
          entry.publishing = true;
          ++busy;
          started.emplace_back(id, entry.publish_stop.token());
        }
        return started;
      };
      Started started = co_await self->app_.share_table().run(std::move(take_due));
      for (auto& [id, token] : started)
        asio::co_spawn(self->strand_, publish_one(self, running, id, std::move(token)),
                       asio::detached);
    }
  }

  // At most one look at a time, beside the publishes, so a slow service holds no sweep back.
  static void look_for_announcements(const std::shared_ptr<ShareService>& self) {
    const auto now = self->options_.publish.clock->steady_now();
    if (self->looking_ || (self->last_look_ && now - *self->last_look_ < k_announcement_look))
      return;
    self->last_look_ = now;
    self->looking_ = true;
    asio::co_spawn(
        self->strand_, restore_announcements(self->app_),
        asio::bind_executor(self->strand_, [self](std::exception_ptr) { self->looking_ = false; }));
  }

  static asio::awaitable<void> publish_one(std::shared_ptr<ShareService> self,
                                           std::shared_ptr<core::TransferEngine> running,
                                           std::int64_t id, std::stop_token entry_token) {
    co_await publish_snapshot(self->app_, *running->transfer(), id, self->options_.publish);
    auto done = [id, &entry_token](core::ShareTable::Map& entries) {
      // An entry made anew meanwhile has its own publishes.
      if (auto found = entries.find(id);
          found != entries.end() && found->second.publish_stop.token() == entry_token)
        found->second.publishing = false;
    };
    co_await self->app_.share_table().run(std::move(done));
  }

  bool ended() const { return stopped_ || app_.runtime().stopping(); }

  core::App& app_;
  const std::shared_ptr<core::AppState> state_;
  const ShareServiceOptions options_;
  asio::strand<asio::io_context::executor_type> strand_;
  const std::unique_ptr<runtime::Timer> timer_;
  std::atomic<bool> stopped_{false};
  // On `strand_` only.
  std::optional<std::chrono::steady_clock::time_point> last_look_;
  bool looking_ = false;
};

}  // namespace

void start_share_service(core::App& app, ShareServiceOptions options) {
  auto state = app.state();
  if (!state) return;
  ShareService::start(std::make_shared<ShareService>(app, std::move(state), std::move(options)));
}

}  // namespace montaro::shares
