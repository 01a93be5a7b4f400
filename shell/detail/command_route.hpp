#pragma once
// The one path of a page command in both hosts: the shell's own operations behind the access
// list, everything else to the core's command sink.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/detail/host_window.hpp"
#include "shell/shell.hpp"

namespace montaro::shell::detail {

inline constexpr std::string_view k_shell_operation_prefix = "shell:";
// Names what a failed command ran into ("service.unreachable"); the body stays the error's text.
inline constexpr std::string_view k_error_code_header = "Montaro-Error";

using ReplyHeaders = std::vector<std::pair<std::string, std::string>>;

// What a command's reply adds to its headers: the code's name of a failure that has one, exposed
// to the page when it reads the reply from another origin (the GTK host's ipc scheme).
ReplyHeaders command_reply_headers(bool ok, const std::string& error_code, bool cross_origin);

// The content type a command's reply goes out with: raw bytes for the commands that answer them,
// so the page reads them as bytes, JSON for everything else (failures included).
std::string command_reply_type(bool ok, commands::ReplyBody kind);

struct CommandCall {
  std::string window_label;
  std::string command;
  std::string args_json;  // empty counts as {}
  bool origin_is_app = false;
};

using FindWindow = std::function<std::shared_ptr<HostWindow>(std::string_view label)>;

// Answers through `reply`, at once for refusals and shell operations, later for core commands.
void route_command(CommandCall call, const FindWindow& find_window, const CommandSink& sink,
                   Reply reply);

}  // namespace montaro::shell::detail
