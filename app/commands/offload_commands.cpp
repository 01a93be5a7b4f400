// Freeing space: the offload check, carrying it out, and leftover downloads.

#include "app/commands/arg_records.hpp"
#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/documents/documents.hpp"
#include "app/resolve/resolve_process.hpp"
#include "app/storage/leftovers.hpp"
#include "app/storage/offload_check.hpp"
#include "app/storage/offload_now.hpp"

namespace montaro::commands::detail {
namespace {

namespace asio = boost::asio;

// Freeing space takes two calls. This one works out what to ask and offload_now carries it out;
// both are handed the same storage::pending_offload(), and the second call names its question by
// the nonce in its arguments.
asio::awaitable<base::Result<storage::OffloadCheckReply>> offload_check(
    Call& call, const storage::OffloadCheckArgs& args) {
  // Every listing asks the service itself: an answer another PC just wrote must be seen.
  storage::OffloadWaits waits{call.app.timers(), documents::fresh_workspace_docs};
  co_return co_await storage::ask_to_offload(call.app, *call.state, args, std::move(waits),
                                             storage::pending_offload());
}

asio::awaitable<base::Result<storage::OffloadCounts>> offload_now(
    Call& call, const storage::OffloadNowArgs& args) {
  // resolve_running is handed over as a function, not called here, so whether Resolve is running
  // is found out during the work and not before it starts.
  co_return co_await storage::offload_now(call.app, *call.state, args.nonce, call.app.timers(),
                                          storage::pending_offload(), resolve::resolve_running);
}

// Like the other handlers here, this coroutine holds call by reference, so the caller has to keep
// it alive until the answer is ready.
asio::awaitable<base::Result<std::vector<storage::Leftover>>> leftovers(Call& call, const NoArgs&) {
  co_return co_await storage::leftover_places(call.app, *call.state);
}

asio::awaitable<base::Result<storage::OffloadCounts>> remove_leftover(
    Call& call, const storage::RemoveLeftoverArgs& args) {
  co_return co_await storage::remove_leftover(call.app, *call.state, args,
                                              resolve::resolve_running);
}

}  // namespace

void add_offload_commands(Dispatcher& dispatcher) {
  // With error_text a failure's own sentence is the reply, so the storage code's errors have to be
  // worded for the user.
  dispatcher.add("offload_check", typed(offload_check, ErrorReply::error_text));
  dispatcher.add("offload_now", typed(offload_now, ErrorReply::error_text));
  dispatcher.add("leftovers", typed(leftovers, ErrorReply::error_text));
  dispatcher.add("remove_leftover", typed(remove_leftover, ErrorReply::error_text));
}

}  // namespace montaro::commands::detail
