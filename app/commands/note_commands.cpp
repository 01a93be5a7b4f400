// The notes and board cards of a workspace: listed for one place or all of them, saved (new or
// changed) and deleted. Saving and deleting first ask whether this person holds the Notes
// permission where the note or card lives; the page's hidden buttons are not the check.

#include <algorithm>
#include <chrono>

#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/core/activity.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "app/core/session.hpp"
#include "app/core/settings.hpp"
#include "app/core/user_error.hpp"
#include "app/documents/documents.hpp"
#include "app/review/workflow/item_ids.hpp"
#include "app/review/workflow/note_activity.hpp"
#include "app/review/workflow/note_docs.hpp"
#include "app/review/workflow/note_lists.hpp"
#include "app/review/workflow/note_place.hpp"
#include "app/review/workflow/note_settling.hpp"
#include "app/review/workflow/notes_right.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "base/try.hpp"

namespace montaro::commands::detail {
namespace {

namespace asio = boost::asio;
using review::Note;
using review::Task;

// Both list commands take these arguments. When all is true the project is not looked at, and a
// missing all counts as false.
struct ListNotesArgs {
  std::int64_t workspace = 0;
  std::optional<std::string> project;  // none: the library's notes, the workspace's own board
  std::optional<bool> all;             // every place at once
};
// The pointer only picks the overload by its type and is never read. The quoted names are the keys
// of the page's JSON, so they have to change together with the page.
constexpr auto json_record(const ListNotesArgs*) {
  using A = ListNotesArgs;
  return json::record<A>("ListNotesArgs", json::field("workspace", &A::workspace),
                         json::field("project", &A::project), json::field("all", &A::all));
}

// Serves notes and cards alike. Which of the two is meant follows from the command, and the id's
// prefix has to agree with it.
struct DeleteNoteArgs {
  std::int64_t workspace = 0;
  std::string id;
};
constexpr auto json_record(const DeleteNoteArgs*) {
  using A = DeleteNoteArgs;
  return json::record<A>("DeleteNoteArgs", json::field("workspace", &A::workspace),
                         json::field("id", &A::id));
}

// The id that counts is the one beside the note. One inside the note is cleared by save_note
// before anything else happens.
struct SaveNoteArgs {
  std::int64_t workspace = 0;
  Note note;
  std::optional<std::string> id;  // none: a new note
};
constexpr auto json_record(const SaveNoteArgs*) {
  using A = SaveNoteArgs;
  return json::record<A>("SaveNoteArgs", json::field("workspace", &A::workspace),
                         json::field("note", &A::note), json::field("id", &A::id));
}

struct SaveTaskArgs {
  std::int64_t workspace = 0;
  Task task;
  std::optional<std::string> id;  // none: a new card
};
constexpr auto json_record(const SaveTaskArgs*) {
  using A = SaveTaskArgs;
  return json::record<A>("SaveTaskArgs", json::field("workspace", &A::workspace),
                         json::field("task", &A::task), json::field("id", &A::id));
}

// The view points into the caller's string, so the project has to outlive whatever uses the
// result.
std::optional<std::string_view> place_of(const std::optional<std::string>& project) {
  return project ? std::optional<std::string_view>(*project) : std::nullopt;
}

// Whole milliseconds since 1970 by the app's own clock service, with a clock set before 1970
// counted as 0 so that no negative time is stored.
std::int64_t now_ms(core::AppState& state) {
  using namespace std::chrono;
  const auto since = state.services().clock.system_now().time_since_epoch();
  return std::max<std::int64_t>(0, duration_cast<milliseconds>(since).count());
}

template <class T, class Write>
RawJson json_array(const std::vector<T>& items, Write write) {
  // The text starts as a lone bracket, so a length above 1 means an item is already there and a
  // comma is due: none gives [], two give [a,b]. This relies on write appending to the text and
  // never leaving it empty.
  RawJson out{"["};
  for (const T& item : items) {
    if (out.text.size() > 1) out.text += ',';
    write(item, out.text);
  }
  out.text += ']';
  return out;
}

// The service call blocks, so it runs on the runtime's blocking threads while this coroutine
// waits. Errors leave here already turned into text for the page, and callers can pass them
// straight on.
asio::awaitable<base::Result<std::vector<server::Doc>>> fetch_docs(Call& call,
                                                                   std::int64_t workspace) {
  const server::ApiClient client = server::session_client(*call.state);
  auto fetch = [client, ws = server::WorkspaceId(workspace)] {
    return documents::workspace_docs(client, ws);
  };
  auto docs = co_await runtime::spawn_blocking(call.app.runtime(), fetch);
  if (!docs) co_return base::fail(core::user_error(*call.state, std::move(docs).error()));
  co_return std::move(*docs);
}

// The Notes permission at the scope; the refusal and service failures alike come back as the
// page's text.
asio::awaitable<base::Status> check_notes_right(Call& call, std::int64_t workspace,
                                                std::string scope) {
  // The state is passed by reference, which holds because the coroutine stays suspended, with its
  // Call alive, until the check is over. The scope is copied in.
  auto check = [&state = *call.state, ws = server::WorkspaceId(workspace), scope] {
    return review::require_notes_right_at(state, ws, scope);
  };
  auto checked = co_await runtime::spawn_blocking(call.app.runtime(), check);
  if (!checked) co_return base::fail(core::user_error(*call.state, std::move(checked).error()));
  co_return base::Status{};
}

// The scope is worked out from the project and not taken from the caller, so the body and the
// place it is stored under agree: no project gives library, p1 gives project:p1. The id is
// captured by reference and has to live until the write is done, as the awaiting callers see to.
asio::awaitable<base::Status> store_item(Call& call, std::int64_t workspace, const std::string& id,
                                         const std::optional<std::string>& project,
                                         std::string body) {
  const server::ApiClient client = server::session_client(*call.state);
  auto write = [client, ws = server::WorkspaceId(workspace), &id,
                scope = core::scope_key(place_of(project)), body = std::move(body)] {
    return documents::put_workspace_doc(client, ws, id, scope, body);
  };
  auto written = co_await runtime::spawn_blocking(call.app.runtime(), write);
  if (!written) co_return base::fail(core::user_error(*call.state, std::move(written).error()));
  co_return base::Status{};
}

// Without a stored address this is an empty text, not an error.
std::string user_email(Call& call) {
  return core::get_setting(*call.state, "user_email").value_or("");
}

asio::awaitable<base::Result<RawJson>> list_notes(Call& call, const ListNotesArgs& args) {
  MONTARO_CO_TRY(auto docs, co_await fetch_docs(call, args.workspace));
  // With all set, the notes come in the service's order. For one place they are picked out by
  // project and sorted.
  const std::vector<Note> notes = args.all.value_or(false)
                                      ? review::parse_notes(docs)
                                      : review::collect_notes(docs, args.project);
  co_return json_array(notes, review::write_note);
}

asio::awaitable<base::Result<RawJson>> list_tasks(Call& call, const ListNotesArgs& args) {
  MONTARO_CO_TRY(auto docs, co_await fetch_docs(call, args.workspace));
  const std::vector<Task> cards =
      args.all.value_or(false) ? review::parse_tasks(docs) : review::load_tasks(docs, args.project);
  co_return json_array(cards, review::write_task);
}

// Deleting checks the right where the service keeps the document before anything is sent.
asio::awaitable<base::Result<Done>> delete_note_or_card(Call& call, const DeleteNoteArgs& args,
                                                        std::string_view prefix,
                                                        std::string_view not_one) {
  // The prefix is checked before any request, so a card's id given to delete_note, or the reverse,
  // costs no trip to the service.
  if (!review::is_item_id(args.id, prefix)) co_return base::fail(std::string(not_one));
  MONTARO_CO_TRY(auto docs, co_await fetch_docs(call, args.workspace));
  // The scope comes from the stored document, as the page sends none. An id that isn't in the list
  // could lie anywhere, so it takes the right over the whole workspace. The service then answers
  // for a document it doesn't know.
  MONTARO_CO_TRY_VOID(
      co_await check_notes_right(call, args.workspace, review::stored_item_scope(docs, args.id)));
  const server::ApiClient client = server::session_client(*call.state);
  auto remove = [client, ws = server::WorkspaceId(args.workspace), &args] {
    return documents::delete_workspace_doc(client, ws, args.id);
  };
  auto removed = co_await runtime::spawn_blocking(call.app.runtime(), remove);
  if (!removed) co_return base::fail(core::user_error(*call.state, std::move(removed).error()));
  co_return Done{};
}

asio::awaitable<base::Result<Done>> delete_note(Call& call, const DeleteNoteArgs& args) {
  co_return co_await delete_note_or_card(call, args, review::k_note_prefix, review::k_not_a_note);
}

asio::awaitable<base::Result<Done>> delete_task(Call& call, const DeleteNoteArgs& args) {
  co_return co_await delete_note_or_card(call, args, review::k_task_prefix, review::k_not_a_card);
}

// The order of the steps matters: the page's note is settled, the stored one is merged in, the
// right is checked at the place that results, and only then is anything written. The activity
// entry comes last, so a failed save leaves no trace in the log.
asio::awaitable<base::Result<RawJson>> save_note(Call& call, const SaveNoteArgs& args) {
  Note note = args.note;
  // The stored body carries an empty id, since the document's own id is the one that counts. It is
  // put back just before the answer.
  note.id.clear();
  MONTARO_CO_TRY_VOID(review::settle_page_note(note));
  const std::string email = user_email(call);
  std::string id;
  if (!args.id) {
    // The author and the time are set here for a new note, whatever the page sent for them.
    review::start_note(note, email, now_ms(*call.state));
    MONTARO_CO_TRY(id, review::new_item_id(*call.state, review::ItemKind::note));
  } else {
    if (!review::is_item_id(*args.id, review::k_note_prefix))
      co_return base::fail(std::string(review::k_not_a_note));
    id = *args.id;
    MONTARO_CO_TRY(auto docs, co_await fetch_docs(call, args.workspace));
    // A change needs the stored note for the fields the page may not alter. A document that is
    // gone and one whose body can't be read get the same reply.
    const auto stored = std::ranges::find(docs, id, &server::Doc::id);
    if (stored == docs.end()) co_return base::fail(std::string(review::k_note_deleted));
    auto read = review::parse_note(stored->body);
    if (!read) co_return base::fail(std::string(review::k_note_deleted));
    // From here on note.project is the stored one. A note of p1 that the page sends without a
    // project is therefore checked and written as project:p1, and sending another project neither
    // moves the note nor gets round the right.
    review::keep_stored_note(note, *read, email);
  }
  MONTARO_CO_TRY_VOID(
      co_await check_notes_right(call, args.workspace, core::scope_key(place_of(note.project))));
  MONTARO_CO_TRY_VOID(
      co_await store_item(call, args.workspace, id, note.project, review::note_to_json(note)));
  const std::optional<std::string> entry =
      args.id ? review::changed_note_entry(note, email) : review::new_note_entry(note);
  // There may be nothing to tell: saving a note that was already done, for one, gives no entry.
  if (entry) core::log_activity(*call.state, "noted", *entry, args.workspace, note.project);
  note.id = id;
  co_return RawJson{review::note_to_json(note)};
}

asio::awaitable<base::Result<RawJson>> save_task(Call& call, const SaveTaskArgs& args) {
  Task card = args.task;
  card.id.clear();
  MONTARO_CO_TRY_VOID(review::settle_page_card(card));
  // Read for new and changed cards alike, so a service failure comes before "That is not a card."
  MONTARO_CO_TRY(auto docs, co_await fetch_docs(call, args.workspace));
  std::string id;
  std::optional<std::string> stored_status;
  if (!args.id) {
    // The new card's order is worked out from the cards of its own place and status, so it goes
    // below them: the first in a column gets 1, the next 2. The page's order for a new card is not
    // taken.
    const std::vector<Task> place = review::load_tasks(docs, card.project);
    review::start_card(card, user_email(call), now_ms(*call.state),
                       review::new_card_order(place, card.status));
    MONTARO_CO_TRY(id, review::new_item_id(*call.state, review::ItemKind::task));
  } else {
    if (!review::is_item_id(*args.id, review::k_task_prefix))
      co_return base::fail(std::string(review::k_not_a_card));
    id = *args.id;
    const auto stored = std::ranges::find(docs, id, &server::Doc::id);
    if (stored == docs.end()) co_return base::fail(review::card_deleted_error());
    auto read = review::parse_task(stored->body);
    if (!read) co_return base::fail(review::card_deleted_error());
    review::keep_stored_card(card, *read);
    // Kept for the entry at the end, which has to compare the old status with the new. Having a
    // value also marks this as a change and not a new card.
    stored_status = read->status;
  }
  MONTARO_CO_TRY_VOID(
      co_await check_notes_right(call, args.workspace, core::scope_key(place_of(card.project))));
  std::string body;
  review::write_task(card, body);
  // The body is moved away here, so the answer is written afresh further down, this time with the
  // id in it.
  MONTARO_CO_TRY_VOID(co_await store_item(call, args.workspace, id, card.project, std::move(body)));
  const std::optional<std::string> entry = stored_status
                                               ? review::changed_card_entry(card, *stored_status)
                                               : review::new_card_entry(card);
  if (entry) core::log_activity(*call.state, "board", *entry, args.workspace, card.project);
  card.id = id;
  RawJson answer;
  review::write_task(card, answer.text);
  co_return answer;
}

}  // namespace

// typed reads the arguments into the records above before a handler runs, so badly formed ones are
// refused without a request. These names are what the page calls.
void add_note_commands(Dispatcher& dispatcher) {
  dispatcher.add("list_notes", typed(list_notes));
  dispatcher.add("list_tasks", typed(list_tasks));
  dispatcher.add("delete_note", typed(delete_note));
  dispatcher.add("delete_task", typed(delete_task));
  dispatcher.add("save_note", typed(save_note));
  dispatcher.add("save_task", typed(save_task));
}

}  // namespace montaro::commands::detail
