// How much of each file system Montaro's folders take.

#include "app/commands/arg_records.hpp"
#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/storage/drive_system.hpp"
#include "app/storage/storage_report.hpp"

namespace montaro::commands::detail {
namespace {

// Registers one command without arguments that hands the app, its state and the real drive system
// to the storage report and passes that report's result or error on unchanged, so no wording is
// added here.
boost::asio::awaitable<base::Result<std::vector<storage::DriveUse>>> storage_reply(Call& call,
                                                                                   const NoArgs&) {
  co_return co_await storage::storage_report(call.app, *call.state, storage::real_drive_system());
}

}  // namespace

void add_storage_commands(Dispatcher& dispatcher) {
  dispatcher.add("storage", typed(storage_reply, ErrorReply::error_text));
}

}  // namespace montaro::commands::detail
