/*
 * Answers one dock request from start to end. The host and origin are checked first, then the
 * secret path, then method and route together; the first check that fails decides the reply, so
 * nothing after it runs. A route that passes either answers directly or waits on a flag operation,
 * whose sentence becomes the reply's text. Port and token come from the stored settings on each
 * request, so the handler keeps nothing between two requests.
 */
#include "app/dock/dock_request.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/dock/dock_guard.hpp"
#include "app/dock/dock_page.hpp"
#include "app/dock/dock_state.hpp"
#include "app/dock/note_body.hpp"
#include "app/obs/dock_link.hpp"
#include "app/obs/flags.hpp"
#include "app/obs/obs_state.hpp"
#include "app/obs/press_failure.hpp"
#include "app/obs/recordings.hpp"

namespace montaro::dock {
namespace {

constexpr unsigned k_ok = 200;
constexpr unsigned k_refused = 403;
constexpr unsigned k_not_found = 404;
// Stands for a request that reached a real route but couldn't be carried out, from an unreadable
// note to OBS not being connected. The body then holds a sentence for the user.
constexpr unsigned k_conflict = 409;

DockReply text_reply(unsigned status, std::string text) {
  return dock_headers(status, k_dock_text, std::move(text));
}
DockReply refused() { return text_reply(k_refused, "Refused."); }
DockReply not_found() {
  return text_reply(k_not_found,
                    "Not found. Copy the link again from Montaro › Settings › Recording.");
}
// Both outcomes carry a sentence, and only the status tells them apart. The page's post() turns
// any status that isn't ok into an error with the body as its message, so a failure sent as 200
// would show in green as a success.
DockReply sentence_reply(const obs::Sentence& done) {
  return done ? text_reply(k_ok, *done) : text_reply(k_conflict, done.error());
}

// Whether a note's moment still has somewhere to go: the recording OBS makes now, a recording
// file the program knows, or a stream run that started then.
bool moment_has_a_place(core::AppState& state, const obs::Moment& moment) {
  // A moment belongs to a recording or to a stream run, and the stream start decides which. With
  // one set, the recording checks are skipped altogether.
  if (!moment.stream_start) {
    {
      const obs::ObsState link = obs::copy_obs_state(state);
      // Two empty file names compare equal, so while OBS records and hasn't given the name yet, a
      // moment without a file still matches. Once the name is known, such a moment no longer does.
      if (link.recording && link.file == moment.file) return true;
    }
    if (!moment.file) return false;
    // This function is no coroutine, so the connection is gone when it returns, before
    // note_request starts to wait on add_flag.
    auto connection = state.lock_database();
    auto files = obs::load_rec_files(connection->db);
    // A failed load counts as no place, so the note is refused and not filed under an unchecked
    // recording.
    return files && std::any_of(files->begin(), files->end(),
                                [&](const obs::RecFile& f) { return f.file == *moment.file; });
  }
  // Having both a file and a stream start is contradictory and is refused, even if the stream run
  // exists.
  if (moment.file) return false;
  auto connection = state.lock_database();
  auto query =
      connection->db.query("SELECT 1 FROM stream_runs WHERE wall_start = ?1", *moment.stream_start);
  if (!query) return false;
  auto row = query->step();
  // A failed step and an empty result both give false; only a row that was found counts.
  return row && *row;
}

// The body is only a view into the request held by dock_request, which stays suspended with its
// request intact until this coroutine ends. The checks run from cheap to costly, and each refusal
// returns before add_flag, so a refused note leaves no flag behind.
boost::asio::awaitable<DockReply> note_request(core::App& app, core::AppState& state,
                                               std::string_view body) {
  auto note = read_note_body(body);
  if (!note) co_return text_reply(k_conflict, "Montaro didn't understand that note.");
  std::string text = note_text(note->text);
  if (text.empty()) co_return text_reply(k_conflict, "Type the note first.");
  if (!moment_has_a_place(state, note->moment)) {
    co_return text_reply(k_conflict,
                         "Not saved: that recording has ended. Type the note in Montaro instead.");
  }
  co_return sentence_reply(co_await obs::add_flag(app, std::move(text), "Blue", note->moment));
}

boost::asio::awaitable<DockReply> button_request(core::App& app, core::AppState& state,
                                                 std::uint32_t n) {
  // Links count buttons from 1 and run_binding from 0, so do/1 presses index 0. The number must
  // not be 0 here, because the unsigned subtraction would wrap to the largest value.
  auto done = co_await obs::run_binding(app, n - 1);
  // The press may come from something that shows no reply text, so the failure goes to the log as
  // well as into the answer.
  if (!done) obs::log_press_failure(state, done.error());
  co_return sentence_reply(done);
}

}  // namespace

// The request is taken by value so that the coroutine owns it while it waits; a reference could
// dangle by then. The app is taken by reference and must outlive the call.
boost::asio::awaitable<DockReply> dock_request(core::App& app, DockRequest request) {
  // Kept for the whole request, across its waits.
  const std::shared_ptr<core::AppState> held = app.state();
  if (!held) co_return not_found();
  core::AppState& state = *held;
  // Read for every request, so that a new link or port takes effect at once.
  const std::uint16_t port = obs::read_dock_port(state);
  const std::string token = obs::read_dock_token(state);
  // This comes before any look at the path, so a foreign host or origin gets the same refusal
  // whether or not its link is right.
  if (!dock_host_allowed(request.headers, port)) co_return refused();
  auto route = dock_route_text(dock_path(request.target), token);
  // A wrong token, an unknown route and a wrong method share one reply, which doesn't tell which
  // part failed.
  if (!route) co_return not_found();
  auto target = dock_target(request.method, *route);
  if (!target) co_return not_found();
  switch (target->route) {
    case DockRoute::page:
      co_return dock_headers(k_ok, k_dock_html, std::string(dock_page()));
    case DockRoute::state:
      co_return dock_headers(k_ok, k_dock_json, json::to_json(dock_state(state)));
    case DockRoute::moment: {
      // Nothing is saved here. The page keeps this JSON and sends it back with the note, where
      // moment_has_a_place checks it again, since the recording may have ended in between.
      auto moment = co_await obs::flag_position(app);
      if (!moment) co_return text_reply(k_conflict, moment.error());
      co_return dock_headers(k_ok, k_dock_json, json::to_json(*moment));
    }
    case DockRoute::note:
      co_return co_await note_request(app, state, request.body);
    case DockRoute::clips:
      // Only signals the check and doesn't wait for it, so the reply says that it starts, not what
      // it found.
      obs::obs_tables(state).twitch_wake.wake();
      co_return text_reply(k_ok, "Checking Twitch for new clips…");
    case DockRoute::undo:
      co_return sentence_reply(co_await obs::undo_flag(app));
    case DockRoute::button:
      co_return co_await button_request(app, state, target->button);
  }
  // Reached only when the route matches none of the cases above; each of them returns.
  co_return not_found();
}

}  // namespace montaro::dock
