#pragma once
// The table of every command the page can call, declared once: its name, how it runs and the
// arguments it decodes. The dispatcher, the argument reader and the page's client are checked
// against it.

#include <cstdint>
#include <span>
#include <string_view>

namespace montaro::commands {

enum class CommandKind : std::uint8_t {
  window_thread,  // runs on the window thread and answers before the dispatcher returns
  task,           // runs as a task on the runtime and answers when it ends
  dispatcher,     // a one-liner answered inside the dispatcher, on the window thread
};

enum class ArgType : std::uint8_t {
  integer,           // signed 64-bit
  unsigned_integer,  // unsigned machine word
  u32,               // 0 to 4294967295
  port,              // 0 to 65535
  number,            // any JSON number, as a double
  text,
  boolean,
  text_list,
  text_pair_list,  // arrays of two strings
  number_list,
  four_i32,     // exactly four signed 32-bit integers
  record,       // a named record of its owning subsystem
  record_list,  // a list of such records
};

struct ArgSpec {
  std::string_view key;
  ArgType type;
  bool optional = false;  // may be missing or null
  std::string_view record = {};
};

struct CommandSpec {
  std::string_view name;
  CommandKind kind;
  std::string_view owner;  // the part of the program that answers it
  std::span<const ArgSpec> args;
};

std::span<const CommandSpec> command_table();
// Exact, case-sensitive match of the whole name; null when there is none.
const CommandSpec* find_command(std::string_view name);
std::string_view arg_type_name(ArgType type);

}  // namespace montaro::commands
