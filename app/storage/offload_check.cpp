/*
 * Runs the asking side of an offload check. `ask_to_offload` lists the workspace's documents,
 * turns the shares downloaded here into candidates, writes one ask and polls the same listing
 * until the devices behind those shares have answered or the time is up. It then removes the ask
 * and the answers it read, matches answers to candidates and puts the confirmed copies in the
 * slot. One nonce ties ask, answers, reply and slot together. Service calls and file lookups go
 * through `spawn_blocking`, and each database lock ends before the next `co_await`.
 */
#include "app/storage/offload_check.hpp"

#include <map>

#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "app/core/session.hpp"
#include "app/core/user_error.hpp"
#include "app/documents/documents.hpp"
#include "app/places/places.hpp"
#include "app/project_folders/added_files.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/shares/announcement.hpp"
#include "app/shares/shared_paths.hpp"
#include "app/storage/doc_bounds.hpp"
#include "app/storage/offload_ask_doc.hpp"
#include "app/storage/offload_candidates.hpp"
#include "app/storage/storage_doc_ids.hpp"
#include "base/try.hpp"

namespace montaro::storage {
namespace {

namespace asio = boost::asio;

const char* const k_sign_in_first = "Sign in first.";
const char* const k_too_many_files =
    "That is too many files to check at once (100,000 is the most). Check one project, or fewer "
    "files, at a time.";

// The candidates of a workspace's listing, and the devices whose shares they came from: the
// device each share document's id names, never the writer the service recorded, which any member
// becomes by storing a copy of the document's body.
struct Gathered {
  // The order is kept to the end: `confirmed_candidates` answers by index into this vector.
  std::vector<OffloadCandidate> candidates;
  // Device id texts in the same form as the keys of the answers map, so the wait can look them up
  // directly.
  std::set<std::string> sharers;
};

// A share that can't be parsed, belongs elsewhere or has no place here is skipped, but a database
// error ends the whole gathering.
asio::awaitable<base::Result<Gathered>> gather_candidates(core::App& app, core::AppState& state,
                                                          const OffloadCheckArgs& args,
                                                          const std::vector<server::Doc>& docs) {
  const std::optional<std::int64_t> me = core::read_server_device_id(state);
  // No list means every file, while an empty list becomes an empty set that admits none, so the
  // check ends with nothing to ask.
  std::optional<std::set<AskedFile>> files;
  if (args.files) {
    files.emplace();
    for (const auto& [doc_id, path] : *args.files) files->insert(AskedFile{doc_id, path});
  }
  Gathered gathered;
  for (const server::Doc& doc : docs) {
    if (!doc.id.starts_with(documents::k_share_doc_prefix)) continue;
    const std::optional<server::DeviceId> sharer = share_doc_device(doc.id);
    // What this device shared itself is no download, even when a folder place exists for it.
    if (me && sharer && sharer->value == *me) continue;
    auto announced = shares::parse_share_announcement(doc.body);
    // Both sides are optional, so a check without a project takes only shares without one, not the
    // shares of all projects.
    if (!announced || announced->project != args.project) continue;
    std::optional<std::string> dest;
    {
      // `own_unreceived_paths` takes this lock as well, so the connection has to go out of scope
      // before that call.
      auto connection = state.lock_database();
      auto found = places::folder_place_dest(connection->db, args.workspace, doc.id);
      if (!found) co_return base::fail(base::error_text(found.error()));
      dest = std::move(*found);
    }
    if (!dest) continue;
    std::vector<std::string> paths;
    paths.reserve(announced->catalog.size());
    for (const shares::CatalogItem& entry : announced->catalog) paths.push_back(entry.path);
    const std::set<std::string> own =
        co_await own_unreceived_paths(app, state, args.workspace, doc.id, *dest, std::move(paths));
    // The captured references hold because this frame stays alive, suspended, until the lookup
    // returns.
    auto look = [&] { return catalog_candidates(doc.id, *dest, announced->catalog, own, files); };
    std::vector<OffloadCandidate> found = co_await runtime::spawn_blocking(app.runtime(), look);
    if (found.empty()) continue;
    // Added only after a candidate was found; otherwise the check could wait the full 90 s for a
    // PC it asked nothing.
    if (sharer) gathered.sharers.insert(device_id_text(*sharer));
    for (OffloadCandidate& c : found) gathered.candidates.push_back(std::move(c));
  }
  co_return gathered;
}

// The answers to the check of `nonce` in a listing, by the device id text their id names. One the
// service says another device wrote is no answer either: the service's record can take an answer
// away, never give one.
void read_answers(const std::vector<server::Doc>& docs, const std::string& nonce,
                  std::map<std::string, ReadAnswer>& answers) {
  for (const server::Doc& doc : docs) {
    const std::optional<OffloadDocId> id = parse_answer_doc_id(doc.id);
    if (!id || id->nonce != nonce || id->device != doc.device_id) continue;
    auto answer = answer_to_check(doc.id, doc.body, nonce);
    // An answer that can't be read leaves its device unanswered, so a readable one in a later
    // listing still counts.
    if (!answer) continue;
    // The map outlives a single listing: a later answer of the same device replaces the earlier
    // one whole, and a device missing from a later listing keeps its entry.
    answers.insert_or_assign(device_id_text(id->device), ReadAnswer{std::move(answer->device_name),
                                                                    std::move(answer->confirmed)});
  }
}

// `confirmed` must be as long as `candidates`, since it is indexed in step. With sizes 8 and 5 and
// only the first confirmed, the reply has 2 files, 13 bytes, 1 confirmed file, 8 confirmed bytes
// and the second path in `kept`.
OffloadCheckReply reply_of(std::string nonce, const std::vector<OffloadCandidate>& candidates,
                           const std::vector<bool>& confirmed,
                           const std::map<std::string, ReadAnswer>& answers) {
  OffloadCheckReply reply;
  reply.nonce = std::move(nonce);
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    ++reply.files;
    reply.bytes += candidates[i].size;
    if (confirmed[i]) {
      ++reply.confirmed_files;
      reply.confirmed_bytes += candidates[i].size;
    } else {
      reply.kept.push_back(candidates[i].path);
    }
  }
  // The keys sort as text, so device "10" comes before "9". Devices that answered without having
  // shared any candidate are listed too.
  for (const auto& [device, answer] : answers) reply.answered_by.push_back(answer.device_name);
  return reply;
}

}  // namespace

// Strings and paths come by value because the coroutine suspends and may outlast a caller's
// temporaries.
asio::awaitable<std::set<std::string>> own_unreceived_paths(core::App& app, core::AppState& state,
                                                            std::int64_t workspace,
                                                            std::string doc_id, std::string dest,
                                                            std::vector<std::string> paths) {
  std::set<std::string> received;
  {
    auto connection = state.lock_database();
    auto rows = project_folders::received_paths(connection->db, workspace, doc_id);
    // When the read fails, `received` stays empty and nothing is taken out of `own` below, so the
    // error can only keep more files from being offered.
    if (rows) received.insert(rows->begin(), rows->end());
  }
  std::set<std::string> own =
      co_await shares::shared_paths_among(app, std::move(dest), std::move(paths));
  std::erase_if(own, [&](const std::string& path) { return received.contains(path); });
  co_return own;
}

// Whatever can refuse the check without the service's help comes before the ask is written, so
// those failures leave no document behind. The slot is touched only at the very end.
asio::awaitable<base::Result<OffloadCheckReply>> ask_to_offload(core::App& app,
                                                                core::AppState& state,
                                                                OffloadCheckArgs args,
                                                                OffloadWaits waits,
                                                                PendingOffloadSlot& slot) {
  const std::optional<std::int64_t> me = core::read_server_device_id(state);
  if (!me) co_return base::fail(k_sign_in_first);
  const server::WorkspaceId workspace(args.workspace);
  // Serves the first listing and each poll, building the client from the state anew every time.
  auto list = [&state, &waits, workspace] {
    return waits.list(server::session_client(state), workspace);
  };
  auto docs = co_await runtime::spawn_blocking(app.runtime(), list);
  if (!docs) co_return base::fail(core::user_error(state, std::move(docs).error()));
  MONTARO_CO_TRY(Gathered gathered, co_await gather_candidates(app, state, args, *docs));
  const std::vector<OffloadCandidate>& candidates = gathered.candidates;
  if (candidates.empty()) co_return base::fail(k_nothing_downloaded);
  if (candidates.size() > k_max_ask_items) co_return base::fail(k_too_many_files);

  const base::Clock& wall = state.services().clock;
  const std::string nonce = offload_nonce(wall.system_now());
  // The ask carries wall-clock seconds, while the wait below is measured with `timers`, which a
  // change of the system clock doesn't move.
  Ask ask{nonce,
          std::chrono::duration_cast<std::chrono::seconds>(wall.system_now().time_since_epoch())
              .count(),
          {}};
  ask.items.reserve(candidates.size());
  for (const OffloadCandidate& c : candidates)
    ask.items.push_back({c.doc_id, c.path, c.sha256, c.size});
  const std::string ask_id = ask_doc_id(server::DeviceId(*me), nonce);
  const std::string scope = core::scope_key(args.project);
  auto put = [&state, workspace, &ask_id, &scope, body = write_ask(ask)] {
    return documents::put_workspace_doc(server::session_client(state), workspace, ask_id, scope,
                                        body);
  };
  auto written = co_await runtime::spawn_blocking(app.runtime(), put);
  if (!written) co_return base::fail(core::user_error(state, std::move(written).error()));

  const std::set<std::string>& sharers = gathered.sharers;
  std::map<std::string, ReadAnswer> answers;
  // Captures `answers` by reference, so it deletes what has been read by the time it runs. The map
  // keys are the device id texts from which the answer ids can be rebuilt. Failed deletions are
  // ignored and don't change the check's result.
  auto remove_docs = [&] {
    const server::ApiClient client = server::session_client(state);
    (void)documents::delete_workspace_doc(client, workspace, ask_id);
    for (const auto& [device, answer] : answers) {
      (void)documents::delete_workspace_doc(client, workspace,
                                            std::string(k_answer_prefix) + device + ":" + nonce);
    }
  };
  base::Timers& timers = waits.timers;
  const std::unique_ptr<base::Timer> timer = timers.make();
  const auto start = timers.now();
  // The time is tested before each sleep: if the listings took no time, the looks would come at 3,
  // 6, ... 90 s, which makes 30.
  while (timers.now() - start < k_answer_wait) {
    co_await base::wait(*timer, k_answer_poll);
    auto listed = co_await runtime::spawn_blocking(app.runtime(), list);
    if (!listed) {
      // An ask left behind would be answered, and hashed for, by every sharing PC for minutes.
      co_await runtime::spawn_blocking(app.runtime(), remove_docs);
      co_return base::fail(core::user_error(state, std::move(listed).error()));
    }
    read_answers(*listed, nonce, answers);
    // Answers of other devices don't end the wait. If no candidate's share id names a device,
    // `sharers` is empty, the condition holds at once and the loop ends after one look.
    if (std::all_of(sharers.begin(), sharers.end(),
                    [&](const std::string& s) { return answers.contains(s); })) {
      break;
    }
  }
  co_await runtime::spawn_blocking(app.runtime(), remove_docs);

  const std::vector<bool> confirmed = confirmed_candidates(candidates, answers);
  OffloadCheckReply reply = reply_of(nonce, candidates, confirmed, answers);
  // Replaces the slot even when nothing was confirmed, so an earlier check's copies don't stay
  // pending beside this reply.
  PendingOffload pending{nonce, {}, args.project, timers.now(), args.workspace};
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (confirmed[i]) pending.confirmed.push_back(candidates[i]);
  }
  slot.replace(std::move(pending));
  co_return reply;
}

}  // namespace montaro::storage
