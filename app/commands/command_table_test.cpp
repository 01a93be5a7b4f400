/*
 * Checks the command table against fixed counts and naming rules, then checks the texts that
 * argument decoding gives for its entries. The table tests walk the whole span or look names up.
 * The argument tests parse a JSON text, wrap its address in Args and either run check_args with
 * the spec found by name or read single values by type. The parsed value stays in a local for as
 * long as Args is used, and a null address stands for a call that came with bytes instead of JSON.
 */
#include <gtest/gtest.h>

#include <set>

#include "app/commands/args.hpp"
#include "app/commands/command_table.hpp"

namespace montaro::commands {
namespace {

// The three kinds add up to the total, 50 + 128 + 3 = 181, so adding one command means raising the
// total and the count of its kind together.
TEST(CommandTable, CountsKindsAndUniqueNames) {
  auto table = command_table();
  EXPECT_EQ(table.size(), 181u);
  int window = 0, task = 0, dispatcher = 0;
  std::set<std::string_view> names;
  for (const auto& c : table) {
    // insert answers false in second when the name is already in the set, which is how a duplicate
    // shows.
    EXPECT_TRUE(names.insert(c.name).second) << c.name;
    EXPECT_GE(c.name.size(), 6u) << c.name;
    EXPECT_LE(c.name.size(), 26u) << c.name;
    // npos means that no character falls outside the list, so a capital, a space or a hyphen in a
    // name fails here.
    EXPECT_EQ(c.name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_"), std::string::npos);
    window += c.kind == CommandKind::window_thread;
    task += c.kind == CommandKind::task;
    dispatcher += c.kind == CommandKind::dispatcher;
  }
  EXPECT_EQ(window, 50);
  EXPECT_EQ(task, 128);
  EXPECT_EQ(dispatcher, 3);
}

// The near misses differ by one capital, a trailing space, or a cut after the underscore. A lookup
// that trimmed, folded case or matched prefixes would find one of them.
TEST(CommandTable, ExactMatchOnly) {
  ASSERT_NE(find_command("list_workspaces"), nullptr);
  EXPECT_EQ(find_command("list_workspaces")->kind, CommandKind::task);
  EXPECT_EQ(find_command("List_workspaces"), nullptr);
  EXPECT_EQ(find_command("list_workspaces "), nullptr);
  EXPECT_EQ(find_command("list_"), nullptr);
  EXPECT_EQ(find_command(""), nullptr);
  const auto* start_pull = find_command("start_pull");
  ASSERT_NE(start_pull, nullptr);
  // The size is asserted before args[2] is read, because indexing a span past its end is
  // undefined.
  ASSERT_EQ(start_pull->args.size(), 5u);
  EXPECT_EQ(start_pull->args[2].key, "paths");
  EXPECT_EQ(start_pull->args[2].type, ArgType::text_list);
  EXPECT_TRUE(start_pull->args[2].optional);
}

// The argument texts of the command channel, checked through the table's own entries.
TEST(CommandArgs, ErrorTextsInTableOrder) {
  // Keys the table doesn't list are ignored, as the `extra` case shows. A whole number written as
  // 7.0 is still refused for an integer, and null passes only where the argument is optional.
  struct {
    const char* command;
    const char* args;
    const char* error;  // empty: accepted
  } cases[] = {
      {"list_members", R"({"workspace":7})", ""},
      {"list_members", R"({"workspace":7,"extra":[1]})", ""},
      {"list_members", R"({"workspace":"7"})",
       "invalid args `workspace` for command `list_members`: invalid type: string \"7\", expected i64"},
      {"list_members", R"({})", "command list_members missing required key workspace"},
      {"list_members", R"({"workspace":null})",
       "invalid args `workspace` for command `list_members`: invalid type: null, expected i64"},
      {"list_members", R"({"workspace":7.0})",
       "invalid args `workspace` for command `list_members`: invalid type: floating point `7.0`, expected i64"},
      {"start_pull", R"({"dest":"/x"})", ""},
      {"start_pull", R"({"dest":"/x","paths":null,"ticket":null})", ""},
      {"start_pull", R"({"dest":"/x","paths":[1]})",
       "invalid args `paths` for command `start_pull`: invalid type: integer `1`, expected a string"},
      {"start_pull", R"({"paths":["a"]})", "command start_pull missing required key dest"},
      // The first failing argument in table order is the one reported.
      {"set_obs", R"({"port":70000})", "command set_obs missing required key enabled"},
      {"set_obs", R"({"enabled":true,"port":70000})",
       "invalid args `port` for command `set_obs`: invalid value: integer `70000`, expected u16"},
      {"obs_action", R"({"n":-1})",
       "invalid args `n` for command `obs_action`: invalid value: integer `-1`, expected usize"},
      {"save_role", R"({"workspace":1,"name":"x","perms":4294967296})",
       "invalid args `perms` for command `save_role`: invalid value: integer `4294967296`, expected u32"},
      {"player_rect", R"({"rect":[1,2,3]})",
       "invalid args `rect` for command `player_rect`: invalid length 3, expected an array of length 4"},
      {"drag_assets", R"({"workspace":1,"items":[["a","b"]]})", ""},
      {"save_note", R"({"workspace":1})", "command save_note missing required key note"},
      {"app_info", R"([])", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + c.args);
    const auto* spec = find_command(c.command);
    ASSERT_NE(spec, nullptr);
    auto value = json::parse(c.args);
    ASSERT_TRUE(value.ok());
    auto st = check_args(*spec, Args(spec->name, &*value));
    EXPECT_EQ(st.ok() ? "" : st.error().full_text(), c.error);
  }
}

// With no JSON value behind Args, a required read reports the bytes payload and not a missing key.
TEST(CommandArgs, BytesPayloadAndTypedReads) {
  Args bytes("set_autostart", nullptr);
  EXPECT_EQ(bytes.required<bool>("enabled").error().full_text(),
            "command set_autostart expected a value for key enabled but the IPC call used a bytes "
            "payload");
  auto value = json::parse(R"({"enabled":true,"name":null})");
  Args args("set_autostart", &*value);
  EXPECT_TRUE(args.required<bool>("enabled").value());
  // The outer value() unwraps the result and has_value() asks the optional inside it, so null and
  // a missing key both read as no value, without an error.
  EXPECT_FALSE(args.optional<std::string>("name").value().has_value());
  EXPECT_FALSE(args.optional<std::string>("absent").value().has_value());
}

}  // namespace
}  // namespace montaro::commands
