// The marker export of the page: one clip's timed notes, flags and (when asked) review notes
// written as a marker file into a folder the person picked.

#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/core/activity.hpp"
#include "app/core/app_state.hpp"
#include "app/core/session.hpp"
#include "app/core/user_error.hpp"
#include "app/documents/documents.hpp"
#include "app/review/markers/marker_export.hpp"
#include "app/review/markers/marker_file.hpp"
#include "app/review/markers/marker_save.hpp"
#include "app/review/review_fetch.hpp"
#include "app/review/workflow/note_lists.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "base/try.hpp"

namespace montaro::commands::detail {
namespace {

namespace asio = boost::asio;

// Turns one clip's notes, and review notes if asked for, into a marker file in a chosen folder.
// The command first checks the folder and the frame rate, then fetches the workspace's documents
// and perhaps the review logs, plans the markers, and builds the whole text before writing it.
// Each step can end the command with an error, so the activity entry and the reply come only after
// a successful write. Fetching and writing go through spawn_blocking, while the coroutine waits
// for them.
struct ExportMarkersArgs {
  std::int64_t workspace = 0;
  std::optional<std::string> project;  // none: the notes of no project
  std::string doc_id;
  std::string path;
  std::string rate;
  std::string dest_dir;
  bool include_done = false;
  std::optional<std::string> review;  // "all", "marked", or no review notes
};
constexpr auto json_record(const ExportMarkersArgs*) {
  using A = ExportMarkersArgs;
  return json::record<A>("ExportMarkersArgs", json::field("workspace", &A::workspace),
                         json::field("project", &A::project), json::field("docId", &A::doc_id),
                         json::field("path", &A::path), json::field("rate", &A::rate),
                         json::field("destDir", &A::dest_dir),
                         json::field("includeDone", &A::include_done),
                         json::field("review", &A::review));
}

struct ExportMarkersReply {
  std::string path;
  std::uint64_t markers = 0;
};
constexpr auto json_record(const ExportMarkersReply*) {
  using R = ExportMarkersReply;
  return json::record<R>("ExportMarkersReply", json::field("path", &R::path),
                         json::field("markers", &R::markers));
}

asio::awaitable<base::Result<ExportMarkersReply>> export_markers(Call& call,
                                                                 const ExportMarkersArgs& args) {
  core::AppState& state = *call.state;
  MONTARO_CO_TRY(auto folder, review::export_folder(args.dest_dir));
  const std::optional<review::FrameRate> rate = review::find_frame_rate(args.rate);
  // A rate that isn't known ends the command before anything is fetched.
  if (!rate) co_return base::fail(std::string(review::k_choose_rate));

  const server::ApiClient client = server::session_client(state);
  const server::WorkspaceId ws(args.workspace);
  // Borrows the client by reference. That holds because the coroutine awaits the call below, which
  // keeps its locals alive until the fetch is done.
  auto fetch = [&client, ws] { return documents::workspace_docs(client, ws); };
  auto docs = co_await runtime::spawn_blocking(call.app.runtime(), fetch);
  if (!docs) co_return base::fail(core::user_error(state, std::move(docs).error()));
  // Narrowed in two steps: first to the notes of the project, or of no project, then to this
  // document and path. Notes marked done stay only if asked for.
  std::vector<review::Note> notes = review::notes_of_file(
      review::collect_notes(*docs, args.project), args.doc_id, args.path, args.include_done);

  const review::ReviewChoice choice = review::review_choice(args.review);
  std::vector<review::Log> logs;
  // With no review notes wanted the logs stay empty and the second fetch is skipped.
  if (choice != review::ReviewChoice::none) {
    auto read_logs = [&state, ws, &args] {
      return review::fetch_clip_logs(state, ws, args.doc_id, args.path);
    };
    MONTARO_CO_TRY(auto fetched, co_await runtime::spawn_blocking(call.app.runtime(), read_logs));
    logs = review::logs_to_export(std::move(fetched), choice);
  }

  MONTARO_CO_TRY(auto plan, review::plan_markers(std::move(notes), logs, args.path, *rate));
  // The text is complete before the disk is touched, so a failure in planning or formatting leaves
  // no file behind.
  MONTARO_CO_TRY(auto text, review::marker_file_text(plan.title, plan.rows, rate->timebase));
  auto write = [&folder, &plan, &text] {
    return review::write_marker_file(folder, plan.file_name, text);
  };
  MONTARO_CO_TRY_VOID(co_await runtime::spawn_blocking(call.app.runtime(), write));

  // Logged after the write, so a failed export leaves no entry in the activity.
  core::log_activity(state, "noted",
                     review::export_activity_text(plan.rows.size(), plan.clip_name, args.rate),
                     args.workspace, args.project);
  // The count is that of the planned rows, the same number the activity entry gives.
  co_return ExportMarkersReply{(folder / plan.file_name).string(), plan.rows.size()};
}

}  // namespace

void add_marker_commands(Dispatcher& dispatcher) {
  // Every failure is already the sentence to show: the service's went through user_error here.
  dispatcher.add("export_markers", typed(export_markers, ErrorReply::error_text));
}

}  // namespace montaro::commands::detail
