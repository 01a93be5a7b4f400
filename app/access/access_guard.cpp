#include "app/access/access_guard.hpp"

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include <algorithm>
#include <cassert>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "app/access/perm_queries.hpp"
#include "app/core/activity.hpp"
#include "app/core/app.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "app/core/session.hpp"
#include "app/core/settings.hpp"
#include "app/core/share_table.hpp"
#include "app/keys/endpoint_claims.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/server/calls.hpp"
#include "engine/node_access.hpp"

namespace montaro::access {

namespace {

namespace asio = boost::asio;

struct ShareKeys {
  std::int64_t id = 0;
  std::optional<std::int64_t> workspace;
  std::optional<std::string> project;
};

// A workspace as one sync saw it; none: it could not be had, or this PC's person is not in it.
struct Fetched {
  WorkspaceRecord record;
  keys::VouchedEndpoints vouched;
};

struct Label {
  std::string text;  // "{e-mail} ({device})"
  std::int64_t workspace = 0;
};

asio::awaitable<std::vector<ShareKeys>> copy_shares(core::App& app) {
  auto copy = [](core::ShareTable::Map& entries) {
    std::vector<ShareKeys> shares;
    for (const auto& [id, entry] : entries) shares.push_back({id, entry.workspace_id, entry.project});
    return shares;
  };
  co_return co_await app.share_table().run(std::move(copy));
}

std::optional<Fetched> fetch_workspace(core::AppState& state, const server::ApiClient& client,
                                       std::int64_t id, std::optional<std::int64_t> device) {
  const server::WorkspaceId workspace{id};
  auto members = server::get_members(client, workspace);
  if (!members) return std::nullopt;
  auto access = server::get_access(client, workspace);
  if (!access) return std::nullopt;
  const std::optional<PcPerson> person = pc_person(*members, device);
  if (!person) return std::nullopt;
  WorkspaceRecord record =
      workspace_record(std::move(members).value(), std::move(access).value(), *person);
  auto vouched = keys::vouched_endpoints(state, client, workspace, record.person, record.owner);
  if (!vouched) return std::nullopt;
  return Fetched{std::move(record), std::move(vouched).value()};
}

// The refused peer as the activity log names it.
std::string who(const std::map<std::string, Label, std::less<>>& labels, const std::string& node,
                std::optional<std::int64_t>& workspace) {
  if (auto found = labels.find(node); found != labels.end()) {
    workspace = found->second.workspace;
    return found->second.text;
  }
  std::string start = "?";
  if (node.size() == 8) {
    start = node;
  } else if (node.size() > 8 && (static_cast<unsigned char>(node[8]) & 0xC0) != 0x80) {
    start = node.substr(0, 8);
  }
  return "an unknown device (" + start + "\u2026)";
}

// Whether the log takes one more refusal entry: none like it within the window, and fewer than
// the window's allowance of refusals so far.
bool refusal_is_news(core::AppState& state, const std::string& text,
                     std::optional<std::int64_t> workspace) {
  auto connection = state.lock_database();
  auto counts =
      core::refusal_counts(*connection, text, workspace,
                           base::unix_seconds(state.services().clock) - k_refusal_window_seconds);
  if (!counts) return true;
  return counts->same == 0 && counts->in_window < k_refusals_per_window;
}

// The engine key of a share's thumbnail collection, as `set_lists` names it: "t" and the id.
bool thumbnails_key(std::string_view key) {
  if (key.size() < 2 || key.front() != 't') return false;
  return std::all_of(key.begin() + 1, key.end(), [](char c) { return c >= '0' && c <= '9'; });
}

class Sync {
 public:
  Sync(core::AppState& state, const engine::TransferEngine* transfer)
      : state_(state), transfer_(transfer), client_(server::session_client(state)) {}

  void run(const std::vector<ShareKeys>& shares) {
    const auto device = core::read_server_device_id(state_);
    const bool signed_in = core::get_setting(state_, "session_token").has_value();
    for (const auto& share : shares) {
      if (!share.workspace || !signed_in) {
        set_lists(share.id, {state_.endpoint_id()});
        continue;
      }
      const std::optional<Fetched>& fetched = workspace(*share.workspace, device);
      if (!fetched) {
        if (workspace_gone(*share.workspace)) set_lists(share.id, {});
        continue;
      }
      const std::string scope = core::scope_key(
          share.project ? std::optional<std::string_view>(*share.project) : std::nullopt);
      // Members who may not download it are told so when they ask, rather than left waiting.
      std::vector<std::string> allowed, barred;
      for (const auto& member : fetched->record.members) {
        auto& list = may_download(fetched->record, member, scope) ? allowed : barred;
        for (const auto& d : member.devices) {
          if (fetched->vouched.vouches(member.user.id, d)) list.push_back(d.endpoint_id);
        }
      }
      for (auto* list : {&allowed, &barred}) {
        std::erase(*list, k_excluded_device_id);
        std::sort(list->begin(), list->end());
        list->erase(std::unique(list->begin(), list->end()), list->end());
      }
      // A device of two members, one allowed: allowed.
      std::erase_if(barred, [&](const std::string& d) {
        return std::binary_search(allowed.begin(), allowed.end(), d);
      });
      set_lists(share.id, allowed, barred);
    }
    log_refusals();
  }

 private:
  const std::optional<Fetched>& workspace(std::int64_t id, std::optional<std::int64_t> device) {
    auto found = workspaces_.find(id);
    if (found != workspaces_.end()) return found->second;
    auto& fetched =
        workspaces_.emplace(id, fetch_workspace(state_, client_, id, device)).first->second;
    if (fetched) label(id, *fetched);
    return fetched;
  }

  // Only devices this PC's trust vouches for get a member's name: the rest are unknown devices.
  void label(std::int64_t workspace, const Fetched& fetched) {
    auto& known = state_.services().known_devices;
    for (const auto& member : fetched.record.members) {
      for (const auto& d : member.devices) {
        if (d.endpoint_id == k_excluded_device_id) continue;
        if (!fetched.vouched.vouches(member.user.id, d)) continue;
        labels_.insert_or_assign(d.endpoint_id, Label{member.user.email + " (" + d.name + ")", workspace});
        known.put(d.endpoint_id, {member.user.email, d.name});
      }
    }
  }

  // True only when the service answered and no longer lists the workspace for this user.
  bool workspace_gone(std::int64_t id) {
    if (!listed_) {
      auto listed = server::get_workspaces(client_);
      std::set<std::int64_t> ids;
      if (listed) {
        for (const auto& w : *listed) ids.insert(w.id.value);
      }
      listed_ = listed ? std::optional<std::set<std::int64_t>>(std::move(ids)) : std::nullopt;
      list_failed_ = !listed;
    }
    return !list_failed_ && !listed_->contains(id);
  }

  void set_lists(std::int64_t share, const std::vector<std::string>& allowed,
                 const std::vector<std::string>& barred = {}) {
    if (!transfer_) return;
    const std::string key = std::to_string(share);
    for (const std::string& k : {key, "t" + key}) {
      (void)engine::set_allowed_nodes(*transfer_, k, allowed);
      (void)engine::set_barred_nodes(*transfer_, k, barred);
    }
  }

  void log_refusals() {
    if (!transfer_) return;
    std::set<std::pair<std::string, std::string>> seen;
    for (const auto& refusal : engine::take_refusals(*transfer_)) {
      // Thumbnails are fetched by the other PC's listing, not asked for by its user: refusing
      // them tells that user nothing, and the entry would read as a download they tried.
      if (thumbnails_key(refusal.share)) continue;
      if (!seen.emplace(refusal.node, refusal.what).second) continue;
      std::optional<std::int64_t> workspace;
      std::string name = who(labels_, refusal.node, workspace);
      std::string tried =
          refusal.what == "connection" ? "connect" : "download a folder it is not allowed on";
      std::string text = "Refused " + name + ": tried to " + tried;
      if (!refusal_is_news(state_, text, workspace)) continue;
      core::log_activity(state_, "refused", text, workspace, std::nullopt);
    }
  }

  core::AppState& state_;
  const engine::TransferEngine* transfer_;
  const server::ApiClient client_;
  std::map<std::int64_t, std::optional<Fetched>> workspaces_;
  std::map<std::string, Label, std::less<>> labels_;
  std::optional<std::set<std::int64_t>> listed_;
  bool list_failed_ = false;
};

// Owned by its coroutine; the listener and the stop hook hold it weakly.
class GuardTask : public std::enable_shared_from_this<GuardTask> {
 public:
  GuardTask(core::App& app, std::shared_ptr<core::AppState> state, runtime::Timers& timers,
            const base::Clock& clock, std::function<void(core::AppState&)> sync)
      : app_(app),
        state_(std::move(state)),
        clock_(clock),
        sync_(std::move(sync)),
        strand_(asio::make_strand(runtime::io_context(app.runtime()))),
        timer_(timers.make()) {}

  static void start(std::shared_ptr<GuardTask> task) {
    std::weak_ptr<GuardTask> weak = task;
    task->state_->event_listeners().listen("access-changed", [weak] {
      if (auto held = weak.lock()) held->wake();
    });
    task->app_.runtime().on_stop([weak] {
      if (auto held = weak.lock()) asio::post(held->strand_, [held] { held->on_stop(); });
    });
    auto strand = task->strand_;
    asio::co_spawn(strand, run(std::move(task)), asio::detached);
  }

 private:
  static asio::awaitable<void> run(std::shared_ptr<GuardTask> task) {
    for (;;) {
      if (task->sync_) {
        auto sync = [task] { task->sync_(*task->state_); };
        co_await runtime::spawn_blocking(task->app_.runtime(), std::move(sync));
      } else {
        co_await sync_engine_access(task->app_);
      }
      assert(task->strand_.running_in_this_thread());
      const auto ended = task->clock_.steady_now();
      for (;;) {
        if (task->ended()) co_return;
        if (task->clock_.steady_now() - ended >= k_sync_at_latest) break;
        if (task->take_wake()) break;
        task->waiting_ = true;
        co_await runtime::wait(*task->timer_, k_wake_wait);
        task->waiting_ = false;
        if (task->ended()) co_return;
        if (task->take_wake()) break;
        auto engine = task->state_->engine_if_running();
        const auto* transfer = engine ? engine->transfer() : nullptr;
        if (transfer && engine::has_refusals(*transfer)) break;
      }
    }
  }

  // On the emitting thread: one more wake-up unless four wait; the wait is cut short.
  void wake() {
    {
      std::lock_guard held(mutex_);
      if (queued_ >= k_wake_queue) return;
      ++queued_;
    }
    asio::post(strand_, [self = shared_from_this()] {
      if (self->waiting_) self->timer_->cancel();
    });
  }
  bool take_wake() {
    std::lock_guard held(mutex_);
    if (queued_ == 0) return false;
    --queued_;
    return true;
  }
  void on_stop() {
    stopped_ = true;
    timer_->cancel();
  }
  bool ended() const { return stopped_ || app_.runtime().stopping(); }

  core::App& app_;
  const std::shared_ptr<core::AppState> state_;
  const base::Clock& clock_;
  const std::function<void(core::AppState&)> sync_;
  asio::strand<asio::io_context::executor_type> strand_;
  const std::unique_ptr<runtime::Timer> timer_;
  std::mutex mutex_;
  std::size_t queued_ = 0;  // under `mutex_`
  bool waiting_ = false;    // the rest on the strand
  bool stopped_ = false;
};

}  // namespace

WorkspaceRecord workspace_record(std::vector<server::Member> members, server::AccessList access,
                                 PcPerson person) {
  WorkspaceRecord record;
  record.owner = person.owner;
  record.model = build_perm_model(access);
  record.parents = parent_map(access.parents);
  record.members = std::move(members);
  record.access = std::move(access);
  record.person = person.user;
  return record;
}

bool may_download(const WorkspaceRecord& workspace, const server::Member& member,
                  std::string_view scope) {
  const server::UserId user = member.user.id;
  if (!workspace.owner) {
    for (const auto& entry : workspace.access.downloaders) {
      if (entry.scope != scope) continue;
      if (std::find(entry.users.begin(), entry.users.end(), user) != entry.users.end()) return true;
    }
  }
  // The person's other PCs may always fetch from this one.
  if (user == workspace.person) return true;
  if (member.role == server::WorkspaceRole::owner) return true;
  if (!workspace.owner) return false;
  // The same bits the page shows: a member without a role downloads where their grants reach,
  // whether or not the workspace has roles.
  return (effective_perms(workspace.model, user, scope) & k_perm_download) != 0;
}

asio::awaitable<void> sync_engine_access(core::App& app) {
  auto state = app.state();
  if (!state || !state->engine_if_running()) co_return;
  const std::vector<ShareKeys> shares = co_await copy_shares(app);
  auto sync = [&state, &shares] {
    // Read again: the engine the sync works on is held for the whole of it.
    auto engine = state->engine_if_running();
    if (engine) Sync(*state, engine->transfer()).run(shares);
  };
  co_await runtime::spawn_blocking(app.runtime(), sync);
}

void access_guard_task(core::App& app, GuardOptions options) {
  auto state = app.state();
  if (!state) return;
  runtime::Timers& timers = options.timers ? *options.timers : app.timers();
  GuardTask::start(std::make_shared<GuardTask>(app, std::move(state), timers, *options.clock,
                                               std::move(options.sync)));
}

}  // namespace montaro::access
