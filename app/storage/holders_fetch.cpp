/*
 * Builds two reports on who holds a workspace's shared folders and files. Both commands go through
 * one coroutine template, which fetches the documents, then the members, works out this PC's
 * device id and the project's scope key, and hands the lot to a plain row function. The commands
 * differ just in the row function they pass, so the fetching and its errors stay the same for
 * both.
 */
#include "app/storage/holders_fetch.hpp"

#include "app/core/app.hpp"
#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "app/core/session.hpp"
#include "app/documents/documents.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "app/server/calls.hpp"
#include "base/try.hpp"

namespace montaro::storage {

namespace {

namespace asio = boost::asio;

// Fetches the documents and the members on the blocking pool, then answers `rows` of them.
template <class Row>
asio::awaitable<base::Result<std::vector<Row>>> holders_command(
    core::App& app, core::AppState& state, std::int64_t workspace,
    std::optional<std::string> project, std::vector<Row> (*rows)(const HoldersInput&)) {
  // The lambdas below hold this client by reference. It lives in the coroutine's frame, and each
  // blocking call is awaited before the frame goes on.
  const server::ApiClient client = server::session_client(state);
  const server::WorkspaceId ws(workspace);
  auto fetch_docs = [&client, ws] { return documents::workspace_docs(client, ws); };
  MONTARO_CO_TRY(auto docs, co_await runtime::spawn_blocking(app.runtime(), fetch_docs));
  auto fetch_members = [&client, ws] { return server::get_members(client, ws); };
  MONTARO_CO_TRY(auto members, co_await runtime::spawn_blocking(app.runtime(), fetch_members));
  // Without a stored device id `me` stays none, and the rows are still built.
  std::optional<server::DeviceId> me;
  if (const auto id = core::read_server_device_id(state)) me = server::DeviceId(*id);
  const std::string scope =
      core::scope_key(project ? std::optional<std::string_view>(*project) : std::nullopt);
  // The row function runs here, after both awaits, on the coroutine and not on the blocking pool.
  co_return rows(HoldersInput{docs, members, me, project, scope});
}

}  // namespace

asio::awaitable<base::Result<std::vector<PcSummary>>> who_has(core::App& app,
                                                              core::AppState& state,
                                                              std::int64_t workspace,
                                                              std::optional<std::string> project) {
  co_return co_await holders_command(app, state, workspace, std::move(project), &who_has_rows);
}

asio::awaitable<base::Result<std::vector<ShareHolder>>> file_holders(
    core::App& app, core::AppState& state, std::int64_t workspace,
    std::optional<std::string> project) {
  co_return co_await holders_command(app, state, workspace, std::move(project), &file_holder_rows);
}

}  // namespace montaro::storage
