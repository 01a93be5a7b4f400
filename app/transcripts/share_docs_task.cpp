/*
 * Moves transcript documents stored under older ids to new ids, in rounds for as long as the loop
 * runs. Each sweep lists the user's workspaces and their transcript documents, picks those with
 * older ids, finds the member this PC belongs to and hands over each document to be copied, read
 * back and then deleted. Nothing is remembered between rounds: a document that wasn't moved keeps
 * its old id, so a later sweep finds it again.
 */
#include "app/transcripts/share_docs_task.hpp"

#include <charconv>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core/app.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/session.hpp"
#include "app/core/settings.hpp"
#include "app/runtime/round_loop.hpp"
#include "app/runtime/wake_signal.hpp"
#include "app/transcripts/share_calls.hpp"
#include "app/transcripts/share_legacy_id.hpp"
#include "app/transcripts/transcript_doc_key.hpp"
#include "app/transcripts/transcript_sharing.hpp"

namespace montaro::transcripts {

namespace asio = boost::asio;

namespace {

std::optional<std::int64_t> this_device(core::AppState& state) {
  const auto text = core::get_setting(state, "server_device_id");
  if (!text) return std::nullopt;
  std::int64_t value = 0;
  const auto [end, fault] = std::from_chars(text->data(), text->data() + text->size(), value);
  // Both tests are needed: for "12x" from_chars reports no fault and just stops at the x, while a
  // number too large for 64 bits is a fault.
  if (fault != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

// The answer points into `members`, so it is valid only while that vector lives unchanged.
const server::Member* member_with_device(const std::vector<server::Member>& members,
                                         std::int64_t device) {
  for (const server::Member& member : members) {
    for (const server::Device& held : member.devices) {
      if (held.id.value == device) return &member;
    }
  }
  return nullptr;
}

// Moves one older document when this PC may; every failure leaves it where it is.
asio::awaitable<void> move_older_doc(core::App& app, core::AppState& state,
                                     const server::ApiClient& client,
                                     const server::Workspace& workspace,
                                     const std::vector<server::Member>& members,
                                     const server::Member& me, const server::HeavyDoc& head) {
  const server::Member* writer = member_with_device(members, head.device_id.value);
  if (writer != nullptr && writer->user.id != me.user.id) co_return;  // its writer's PCs move it
  // When no listed member holds the writing device, the move falls to the workspace's owner.
  if (writer == nullptr && workspace.role != server::WorkspaceRole::owner) co_return;

  const std::string key(legacy_id_key(head.id));
  const auto new_id = transcript_doc_key(state.services().keys, workspace.id, key);
  // The copy is put with the older document's scope, so a head without one can't be moved.
  if (!new_id || !head.scope) co_return;
  SharedDocAnswer older = co_await get_shared_doc(app, client, workspace.id, head.id);
  if (older.kind != SharedDocAnswer::Kind::document) co_return;
  // A body that doesn't decode for the key in its old id is neither copied nor deleted.
  if (!decode_transcript_doc(older.body, key)) co_return;

  // If a readable copy is already there, as when an earlier round put it but its delete failed,
  // the put is skipped and only the delete is left.
  if (!co_await fetch_transcript_doc(app, client, workspace.id, *new_id, key)) {
    base::Status put =
        co_await put_shared_doc(app, client, workspace.id, *new_id, older.body, *head.scope);
    if (!put) co_return;
    // Deleted only once the copy reads back from its new id.
    if (!co_await fetch_transcript_doc(app, client, workspace.id, *new_id, key)) co_return;
  }
  (void)co_await delete_shared_doc(app, client, workspace.id, head.id);
}

}  // namespace

asio::awaitable<void> transcript_docs_sweep(core::App& app) {
  auto state = app.state();
  if (!state) co_return;
  // Read anew in each sweep, so a sign-in after the start is noticed in the next round.
  if (!core::get_setting(*state, "session_token")) co_return;
  const server::ApiClient client = server::session_client(*state);
  auto workspaces = co_await my_workspaces(app, client);
  if (!workspaces) co_return;
  const std::optional<std::int64_t> device = this_device(*state);

  for (const server::Workspace& workspace : *workspaces) {
    auto listed = co_await list_shared_transcripts(app, client, workspace.id);
    if (!listed) continue;
    std::vector<server::HeavyDoc> older;
    for (server::HeavyDoc& head : *listed) {
      if (is_legacy_transcript_doc_id(head.id)) older.push_back(std::move(head));
    }
    // Members are asked for only when there is something to move, which saves a request for each
    // workspace without older ids.
    if (older.empty()) continue;
    auto members = co_await workspace_members(app, client, workspace.id);
    if (!members || !device) continue;
    const server::Member* me = member_with_device(*members, *device);
    if (me == nullptr) continue;
    for (const server::HeavyDoc& head : older) {
      co_await move_older_doc(app, *state, client, workspace, *members, *me, head);
    }
  }
}

void start_transcript_docs_task(core::App& app, runtime::Timers& timers) {
  auto rounds = [&app](runtime::RoundLoop& loop) -> asio::awaitable<void> {
    for (;;) {
      // This wait comes before each sweep, not just the first, so two sweeps lie k_docs_rest plus
      // k_docs_first_wait apart.
      co_await loop.pause(k_docs_first_wait);
      if (loop.ended()) co_return;
      co_await transcript_docs_sweep(app);
      // The end of the loop is looked for only between steps, so a sweep under way runs to its end
      // first.
      if (loop.ended()) co_return;
      co_await loop.pause(k_docs_rest);
      if (loop.ended()) co_return;
    }
  };
  runtime::RoundLoop::start(std::make_shared<runtime::RoundLoop>(
                                app.runtime(), timers, std::make_shared<runtime::WakeSignal>()),
                            std::move(rounds));
}

void start_transcript_docs_task(core::App& app) { start_transcript_docs_task(app, app.timers()); }

}  // namespace montaro::transcripts
