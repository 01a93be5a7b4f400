// Montaro's Resolve library on this PC, as the page shows it: where it must be, whether Resolve
// has made it, which Resolve this PC has, and opening the folder.

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#include "app/commands/arg_records.hpp"
#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/resolve/resolve_install.hpp"
#include "app/resolve/resolve_library.hpp"
#include "base/utf8.hpp"
#include "json/records.hpp"
#include "platform/process.hpp"

namespace montaro::commands::detail {
namespace {

namespace fs = std::filesystem;

struct ResolveLibraryView {
  std::string root;
  bool ready = false;
  std::optional<std::string> resolve_version;
};
constexpr auto json_record(const ResolveLibraryView*) {
  using V = ResolveLibraryView;
  return json::record<V>("ResolveLibraryView", json::field("root", &V::root),
                         json::field("ready", &V::ready),
                         json::field("resolveVersion", &V::resolve_version));
}

base::Result<ResolveLibraryView> resolve_library(Call& call, const NoArgs&) {
  const fs::path root = resolve::resolve_library_root(*call.state);
  return ResolveLibraryView{.root = base::path_text(root.native()),
                            .ready = resolve::library_ready(root),
                            .resolve_version = resolve::resolve_version()};
}

base::Result<std::string> reveal_resolve_library(Call& call, const NoArgs&) {
  const fs::path root = resolve::resolve_library_root(*call.state);
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec)
    return base::fail("Montaro can't make " + base::path_text(root.native()) + ": " + ec.message());
  // Nothing waits for the file manager, and a desktop without one shows nothing either way.
  if (!resolve::resolve_stand_in()) (void)platform::shell_open(root);
  return base::path_text(root.native());
}

}  // namespace

void add_resolve_commands(Dispatcher& dispatcher) {
  dispatcher.add("resolve_library", typed(resolve_library));
  dispatcher.add("reveal_resolve_library", typed(reveal_resolve_library));
}

}  // namespace montaro::commands::detail
