// Prints the command table as JSON, for the page's test that checks its command client against it:
// [{"name":…,"kind":…,"args":[{"key":…,"type":…,"optional":…},…]},…]

#include <cstdio>
#include <string_view>

#include "app/commands/command_table.hpp"
#include "app/json/writer.hpp"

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

}  // namespace

int main() {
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
  std::fputs(out.text().c_str(), stdout);
  std::fputc('\n', stdout);
  return std::ferror(stdout) ? 1 : 0;
}
