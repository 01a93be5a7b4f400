// A project's versions as the page shows them, sending an exported project file as a new
// version, and the dialog that picks that file.

#include <memory>
#include <optional>
#include <string>

#include "app/checkout/db_hash_cache.hpp"
#include "app/checkout/send_version.hpp"
#include "app/checkout/versions_view.hpp"
#include "app/commands/arg_records.hpp"
#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/core/window_shell.hpp"
#include "base/utf8.hpp"

namespace montaro::commands::detail {
namespace {

struct ProjectVersionsArgs {
  std::int64_t workspace = 0;
  std::string project;
};
constexpr auto json_record(const ProjectVersionsArgs*) {
  using R = ProjectVersionsArgs;
  return json::record<R>("ProjectVersionsArgs", json::field("workspace", &R::workspace),
                         json::field("project", &R::project));
}

struct SendVersionArgs {
  std::int64_t workspace = 0;
  std::string project;
  std::string file;
  bool hand_back = false;
};
constexpr auto json_record(const SendVersionArgs*) {
  using R = SendVersionArgs;
  return json::record<R>("SendVersionArgs", json::field("workspace", &R::workspace),
                         json::field("project", &R::project), json::field("file", &R::file),
                         json::field("handBack", &R::hand_back));
}

boost::asio::awaitable<base::Result<checkout::SentVersion>> send_version_reply(
    Call& call, const SendVersionArgs& args) {
  co_return co_await checkout::send_version(call.app, args.workspace, args.project, args.file,
                                            args.hand_back);
}

// The job the command runs on the blocking pool: one .drp file, the system's title and folder.
base::Result<std::optional<std::string>> project_file_dialog_task(core::WindowShell& shell,
                                                                  core::Window* owner) {
  return shell.pick_open_file(owner, {"DaVinci Resolve project", "drp"});
}

boost::asio::awaitable<base::Result<std::optional<std::string>>> pick_project_file(Call& call,
                                                                                   const NoArgs&) {
  auto chosen = co_await ask_shell(call.app, project_file_dialog_task);
  if (!chosen) co_return base::fail(base::redact_addresses(chosen.error().full_text()));
  if (!*chosen) co_return std::optional<std::string>();
  co_return std::optional<std::string>(base::path_text(**chosen));
}

}  // namespace

void add_version_commands(Dispatcher& dispatcher) {
  // The view is asked for every few seconds: its databases are hashed again only once changed.
  auto hashes = std::make_shared<checkout::DbHashCache>();
  dispatcher.add("project_versions",
                 typed([hashes](Call& call, const ProjectVersionsArgs& args)
                           -> boost::asio::awaitable<base::Result<checkout::ProjectVersions>> {
                   co_return co_await checkout::project_versions(call.app, args.workspace,
                                                                 args.project, *hashes);
                 }));
  dispatcher.add("send_version", typed(send_version_reply));
  // The dialog's own failure text reaches the page as it is.
  dispatcher.add("pick_project_file", typed(pick_project_file, ErrorReply::error_text));
}

}  // namespace montaro::commands::detail
