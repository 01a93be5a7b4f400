// open_project: a workspace project's Resolve project opened from this PC's library, for editing
// or read-only.

#include "app/checkout/open_project.hpp"
#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"

namespace montaro::commands::detail {

namespace {

// Turns the page's open_project call into typed arguments and passes them to
// checkout::open_library_project, whose reply or error becomes the command's answer.
struct OpenProjectArgs {
  std::int64_t workspace = 0;
  std::string project;
  bool read_only = false;
};
// The page writes readOnly for read_only. The defaults in the struct don't make a field optional:
// a call that leaves one out is refused before the handler runs.
constexpr auto json_record(const OpenProjectArgs*) {
  using A = OpenProjectArgs;
  return json::record<A>("OpenProjectArgs", json::field("workspace", &A::workspace),
                         json::field("project", &A::project),
                         json::field("readOnly", &A::read_only));
}

boost::asio::awaitable<base::Result<checkout::OpenReply>> open_project(
    Call& call, const OpenProjectArgs& args) {
  co_return co_await checkout::open_library_project(call.app, args.workspace, args.project,
                                                    args.read_only);
}

}  // namespace

void add_open_project_commands(Dispatcher& dispatcher) {
  dispatcher.add("open_project", typed(open_project));
}

}  // namespace montaro::commands::detail
