// One cycle at a time, on the rounds' strand: the service requests and the folder checks run on
// the blocking pool, and the cycle holds the project-folder lock from its start to its end so a
// move or the added-files switch never sees it half done.

#include "app/project_folders/folder_sync.hpp"

#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>

#include "app/access/perm_model.hpp"
#include "app/core/app.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "app/core/session.hpp"
#include "app/core/settings.hpp"
#include "app/documents/documents.hpp"
#include "app/documents/workspace_names.hpp"
#include "app/places/path_match.hpp"
#include "app/places/project_folders.hpp"
#include "app/project_folders/first_share_check.hpp"
#include "app/project_folders/link_cleanup.hpp"
#include "app/project_folders/member.hpp"
#include "app/runtime/round_loop.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/shares/announce.hpp"
#include "app/shares/share_db.hpp"
#include "app/shares/watch_share.hpp"
#include "base/async_mutex.hpp"
#include "base/decimal.hpp"
#include "base/utf8.hpp"

namespace montaro::project_folders {
namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;

constexpr std::chrono::milliseconds k_cycle_at_latest = std::chrono::seconds(120);
constexpr std::chrono::milliseconds k_after_wake = std::chrono::milliseconds(700);
constexpr std::string_view k_project_prefix = "project:";

// A project's automatic share, found by its exact workspace and project.
const places::AutoShareRow* auto_share_of(const std::vector<places::AutoShareRow>& shares,
                                          std::int64_t workspace, std::string_view project) {
  // The result points into `shares`, so it holds only while that vector is left unchanged.
  const auto found = std::find_if(shares.begin(), shares.end(), [&](const auto& share) {
    return share.workspace_id == workspace && share.project == project;
  });
  return found == shares.end() ? nullptr : &*found;
}

// Share rows and lists write the asset library as "", while the folder and watch calls take none
// for it.
std::optional<std::string> as_project(std::string_view project) {
  if (project.empty()) return std::nullopt;
  return std::string(project);
}

// The share of a project folder: made with the next id of all shares, the account that is
// signed in now, and auto = 1. The caller holds the database lock.
base::Result<std::int64_t> insert_auto_share(sqlite::Db& db, std::string_view folder,
                                             std::int64_t workspace, std::string_view project,
                                             const base::Clock& clock) {
  MONTARO_TRY(const std::int64_t id, shares::next_share_id(db));
  // NULLIF stores the library's "" as NULL. The account is NULL when no user_email is set.
  MONTARO_TRY_VOID(db.run(
      "INSERT INTO shares (id, folder, created_at, workspace_id, project, auto, account) VALUES "
      "(?1, ?2, ?3, ?4, NULLIF(?5, ''), 1, (SELECT value FROM settings WHERE key = 'user_email'))",
      id, folder, base::unix_seconds(clock), workspace, project));
  return id;
}

// What one cycle knows and collects; discarded at its end.
class Cycle {
 public:
  Cycle(core::App& app, std::shared_ptr<core::AppState> state)
      : app_(app), state_(std::move(state)) {}

  // Reads the workspaces and this PC's automatic shares, visits each workspace in turn, and drops
  // unwanted shares last. Visits only collect ids in drops_ and make new shares.
  asio::awaitable<void> run() {
    const server::ApiClient client = server::session_client(*state_);
    auto list_workspaces = [&client] { return documents::workspaces_with_names(client); };
    auto workspaces = co_await runtime::spawn_blocking(app_.runtime(), list_workspaces);
    if (!workspaces) co_return;  // nothing is dropped on what may be a passing failure
    {
      // The block gives the database lock back before the visits, which suspend and take it again
      // themselves.
      auto connection = state_->lock_database();
      if (auto read = places::auto_shares(connection->db)) auto_shares_ = std::move(read).value();
      auto device = core::read_setting(*connection, "server_device_id");
      if (device && *device) device_id_ = **device;
    }
    // A share whose workspace is no longer listed has no visit to judge it, so it is marked here:
    // with shares in workspaces 3 and 5 and only 3 listed, the one in 5 goes.
    for (const places::AutoShareRow& share : auto_shares_) {
      const bool listed = std::any_of(workspaces->begin(), workspaces->end(), [&](const auto& w) {
        return w.id.value == share.workspace_id;
      });
      if (!listed) drops_.push_back(share.id);
    }
    for (const server::Workspace& workspace : *workspaces) {
      co_await visit(client, workspace);
    }
    // The result is ignored: a share whose row is still there is read again by the next cycle.
    for (const std::int64_t id : drops_) (void)co_await shares::drop_share(app_, id);
  }

 private:
  // If the documents or the membership can't be read, the workspace is left as it is for this
  // cycle. Going on with no documents would make its projects look deleted and drop their shares.
  asio::awaitable<void> visit(const server::ApiClient& client, const server::Workspace& workspace) {
    const std::int64_t id = workspace.id.value;
    auto read_docs = [&client, &workspace] {
      return documents::workspace_docs(client, workspace.id);
    };
    auto docs = co_await runtime::spawn_blocking(app_.runtime(), read_docs);
    if (!docs) co_return;
    auto find_member = [this, id] { return require_member(*state_, id); };
    auto member = co_await runtime::spawn_blocking(app_.runtime(), find_member);
    if (!member) co_return;

    co_await delete_stale_announcements(client, workspace, *docs);

    const std::vector<std::string> projects = workspace_project_list(*docs);
    // The list always holds "" and "artifacts", so this catches only shares of projects whose
    // document is gone; those two places lose a share through decide alone.
    for (const places::AutoShareRow& share : auto_shares_) {
      if (share.workspace_id == id &&
          std::find(projects.begin(), projects.end(), share.project) == projects.end()) {
        drops_.push_back(share.id);
      }
    }
    for (const std::string& project : projects) {
      co_await decide(workspace, *docs, *member, project);
    }
  }

  asio::awaitable<void> delete_stale_announcements(const server::ApiClient& client,
                                                   const server::Workspace& workspace,
                                                   const std::vector<server::Doc>& docs) {
    // Read after the documents were fetched: with the ids taken first, a share made and announced
    // in between would look stale.
    std::set<std::int64_t> ids;
    {
      auto connection = state_->lock_database();
      auto rows = places::all_shares(connection->db);
      // Going on with an empty set would count every announcement of this PC as stale and delete
      // it.
      if (!rows) co_return;
      for (const places::ShareRow& row : *rows) ids.insert(row.id);
    }
    // The colon after the device id matters: for device 7 the prefix "share:7:" doesn't match
    // "share:71:4", which belongs to another PC.
    for (const std::string& stale :
         stale_announcement_ids(docs, "share:" + device_id_ + ":", ids)) {
      auto remove = [&client, &workspace, &stale] {
        return documents::delete_workspace_doc(client, workspace.id, stale);
      };
      (void)co_await runtime::spawn_blocking(app_.runtime(), remove);
    }
  }

  // Settles one project: first whether a share is wanted, by rights and by the stored switch, then
  // what to do about the share there is. Only a wanted share that doesn't exist yet reaches the
  // folder and first-share checks.
  asio::awaitable<void> decide(const server::Workspace& workspace,
                               const std::vector<server::Doc>& docs, const Membership& member,
                               const std::string& project) {
    const std::int64_t id = workspace.id.value;
    const places::AutoShareRow* existing = auto_share_of(auto_shares_, id, project);
    // Stays false without the right to upload, so losing that right also drops a share made
    // earlier.
    bool wanted = false;
    const std::optional<std::string> as = as_project(project);
    if (may_upload(member,
                   core::scope_key(as ? std::optional<std::string_view>(*as) : std::nullopt))) {
      auto connection = state_->lock_database();
      auto row = places::project_folder_row(connection->db, id, project);
      // A project without a row counts as wanted, and so does a row that can't be read; only a
      // stored share_added of false turns sharing off.
      wanted = !row || !*row || (*row)->share_added;
    }
    if (!wanted) {
      if (existing) drops_.push_back(existing->id);
      co_return;
    }
    if (existing) co_return;

    auto folder = places::project_folder_state(*state_, id, workspace.name, as, docs);
    // Without a folder on disk nothing is recorded, so a later cycle makes the share once the
    // folder exists.
    if (!folder || !places::is_folder(*folder)) co_return;
    const std::string folder_text = base::path_text(folder->native());
    const FirstShare answer =
        co_await first_share_check(app_, id, project, *folder, folder_text, docs);
    // Holding back turns the stored switch off, so the next cycle finds the share unwanted and
    // stops before asking again. It stays so until share_added is set to true.
    if (answer.kind == FirstShare::Kind::hold) {
      {
        auto connection = state_->lock_database();
        sqlite::Db& db = connection->db;
        // The UPDATE changes nothing without a row, so the count is written only after
        // set_share_added has succeeded.
        if (places::set_share_added(db, id, project, false)) {
          (void)db.run(
              "UPDATE project_folders SET held = ?3 WHERE workspace_id = ?1 AND project = ?2", id,
              project, static_cast<std::int64_t>(answer.held));
        }
        (void)places::set_project_folder_path(db, id, project, folder_text);
      }
      (void)state_->events().emit("shares-changed", "null");
      co_return;
    }
    // An answer that is neither hold nor share leaves no trace in the database, so the next cycle
    // asks again.
    if (answer.kind != FirstShare::Kind::share) co_return;
    std::optional<std::int64_t> share;
    {
      // The lock covers both the choice of the next share id and its insertion, and is given back
      // before watch_share suspends.
      auto connection = state_->lock_database();
      sqlite::Db& db = connection->db;
      (void)places::set_project_folder_path(db, id, project, folder_text);
      auto made = insert_auto_share(db, folder_text, id, project, state_->services().clock);
      if (made) share = *made;
    }
    // Without a row there is nothing to watch; the next cycle tries again.
    if (!share) co_return;
    co_await shares::watch_share(app_, *share, folder_text, id, as);
    (void)state_->events().emit("access-changed", "null");
  }

  core::App& app_;
  const std::shared_ptr<core::AppState> state_;
  // Read once at the start and not changed by the visits, so pointers from auto_share_of stay
  // valid; shares made in this cycle are not added.
  std::vector<places::AutoShareRow> auto_shares_;
  std::string device_id_;
  // Ids collected by run, visit and decide, dropped after the last visit.
  std::vector<std::int64_t> drops_;
};

}  // namespace

asio::awaitable<void> sync_project_folders(core::App& app) {
  auto state = app.state();
  if (!state) co_return;
  // Checked before the lock, so a cycle with nothing to do doesn't wait for a move to end.
  if (!core::get_setting(*state, "session_token") || !state->engine_if_running()) co_return;
  base::AsyncMutex& lock = state->services().project_folder_lock;
  co_await lock.async_lock(asio::use_awaitable);
  base::AsyncMutex::Guard held(lock);
  Cycle cycle(app, state);
  co_await cycle.run();
}

void start_project_folders_task(core::App& app, runtime::Timers* timers, AfterCycle after_cycle) {
  auto state = app.state();
  if (!state) return;
  // The captured state keeps the services, and so the mutex used below, alive for as long as the
  // loop runs.
  auto cycles = [&app, state, after_cycle = std::move(after_cycle)](
                    runtime::RoundLoop& loop) -> asio::awaitable<void> {
    for (;;) {
      co_await sync_project_folders(app);
      // Asked again after each awaited step, so that no further work begins once the loop has
      // ended.
      if (loop.ended()) co_return;
      {
        // sync_project_folders has released this lock by now, so the cleanup takes it anew. It
        // runs even when the cycle returned at once, as when signed out.
        base::AsyncMutex& lock = state->services().project_folder_lock;
        co_await lock.async_lock(asio::use_awaitable);
        base::AsyncMutex::Guard held(lock);
        co_await clean_temporary_links(app);
      }
      if (loop.ended()) co_return;
      if (after_cycle) co_await after_cycle(app);
      if (loop.ended()) co_return;
      co_await loop.wait_or_wake(k_cycle_at_latest);
      if (loop.ended()) co_return;
      // Follows the long wait however that ended, so a wake-up leads to a cycle 700 ms later, not
      // at once.
      co_await loop.pause(k_after_wake);
      if (loop.ended()) co_return;
    }
  };
  // The wake signal is a member of the services; the aliasing pointer shares their ownership, so
  // the signal can't go away while the loop waits on it.
  runtime::RoundLoop::start(
      std::make_shared<runtime::RoundLoop>(
          app.runtime(), timers ? *timers : app.timers(),
          std::shared_ptr<runtime::WakeSignal>(state->shared_services(),
                                               &state->services().project_folders_wake)),
      std::move(cycles));
}

std::vector<std::string> stale_announcement_ids(const std::vector<server::Doc>& docs,
                                                std::string_view prefix,
                                                const std::set<std::int64_t>& share_ids) {
  std::vector<std::string> stale;
  for (const server::Doc& doc : docs) {
    if (!doc.id.starts_with(prefix)) continue;
    // Ids that don't parse, such as an empty rest, "x" or a number too large, are passed over, so
    // those documents are not deleted. With prefix "share:7:" and share ids {1, 3}, "share:7:2" is
    // stale and "share:7:+3" is not.
    const auto id = base::parse_decimal(std::string_view(doc.id).substr(prefix.size()));
    if (id && !share_ids.contains(*id)) stale.push_back(doc.id);
  }
  return stale;
}

std::vector<std::string> workspace_project_list(const std::vector<server::Doc>& docs) {
  std::vector<std::string> projects;
  for (const server::Doc& doc : docs) {
    if (doc.id.starts_with(k_project_prefix))
      projects.push_back(doc.id.substr(k_project_prefix.size()));
  }
  // These two places have no "project:" document of their own, so they are added even when the
  // workspace has no projects.
  projects.emplace_back();
  projects.emplace_back("artifacts");
  return projects;
}

}  // namespace montaro::project_folders
