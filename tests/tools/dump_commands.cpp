// Prints the command table as JSON, for the page's test that checks its command client against it:
// [{"name":…,"kind":…,"args":[{"key":…,"type":…,"optional":…},…]},…]
// With --events it prints the table of event names instead, for the page's list of events:
// [{"name":…,"emitted":…,"sender":…},…]
// With --errors it prints the name of every error code the core can send with a failed command,
// for the page's check of the codes it keys on: ["service.unreachable",…]

#include <cstdio>
#include <string>
#include <string_view>

#include "app/checkout/versions/lock_error.hpp"
#include "app/commands/command_error.hpp"
#include "app/commands/command_table.hpp"
#include "app/core/event_names.hpp"
#include "app/resolve/resolve_error.hpp"
#include "app/review/review_error.hpp"
#include "app/server/request_error.hpp"
#include "app/workspace/workspace_error.hpp"
#include "base/error_domain.hpp"
#include "engine/blobs/transfer_error.hpp"
#include "json/writer.hpp"
#include "sqlite/db_error.hpp"

namespace {

std::string_view kind_name(montaro::commands::CommandKind kind) {
  using montaro::commands::CommandKind;
  switch (kind) {
    case CommandKind::window_thread: return "window_thread";
    case CommandKind::task: return "task";
    case CommandKind::dispatcher: return "dispatcher";
  }
  return "unknown";
}

std::string commands_json() {
  montaro::json::Writer out;
  out.begin_array();
  for (const auto& command : montaro::commands::command_table()) {
    out.begin_object();
    out.key("name");
    out.string(command.name);
    out.key("kind");
    out.string(kind_name(command.kind));
    out.key("args");
    out.begin_array();
    for (const auto& arg : command.args) {
      out.begin_object();
      out.key("key");
      out.string(arg.key);
      out.key("type");
      out.string(montaro::commands::arg_type_name(arg.type));
      out.key("optional");
      out.boolean(arg.optional);
      out.end_object();
    }
    out.end_array();
    out.end_object();
  }
  out.end_array();
  return out.take();
}

std::string events_json() {
  montaro::json::Writer out;
  out.begin_array();
  for (const auto& event : montaro::core::k_event_names) {
    out.begin_object();
    out.key("name");
    out.string(event.name);
    out.key("emitted");
    out.boolean(event.state == montaro::core::EventState::emitted);
    out.key("sender");
    out.string(event.sender);
    out.end_object();
  }
  out.end_array();
  return out.take();
}

// Each domain's values are read from its category, 1 up to the first without a name, so a new
// value is listed without touching this; a new domain is added here.
std::string errors_json() {
  montaro::json::Writer out;
  out.begin_array();
  for (const auto* domain :
       {&montaro::server::request_domain(), &montaro::engine::blobs::transfer_domain(),
        &montaro::workspace::workspace_domain(), &montaro::sqlite::db_domain(),
        &montaro::commands::command_domain(), &montaro::resolve::resolve_domain(),
        &montaro::checkout::lock_domain(), &montaro::review::review_domain()}) {
    for (int value = 1;; ++value) {
      std::string name = montaro::base::code_name({value, *domain});
      if (name.empty()) break;
      out.string(name);
    }
  }
  out.end_array();
  return out.take();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string_view what = argc == 2 ? std::string_view(argv[1]) : std::string_view();
  if (argc > 2 || (argc == 2 && what != "--events" && what != "--errors")) {
    std::fputs("usage: dump_commands [--events | --errors]\n", stderr);
    return 2;
  }
  std::string text = what == "--events"   ? events_json()
                     : what == "--errors" ? errors_json()
                                          : commands_json();
  std::fputs(text.c_str(), stdout);
  std::fputc('\n', stdout);
  return std::ferror(stdout) ? 1 : 0;
}
