/*
 * Routes one call from a page to its answer. A command with the shell prefix is checked for
 * access, matched to its window and run here, while any other goes to the sink if it came from the
 * app's own page. Refusals and errors are sent as JSON strings.
 */
#include "shell/detail/command_route.hpp"

#include "base/echo.hpp"
#include "base/utf8.hpp"
#include "json/writer.hpp"
#include "shell/window_config.hpp"

namespace montaro::shell::detail {

namespace {

// The label and the name come from the page's request as bytes; the reply must be UTF-8, and
// quotes a long one by its start only.
std::string shown(std::string_view outside) {
  return base::echo_prefix(base::lossy_utf8(outside, base::Lossy::each_maximal_part));
}

}  // namespace

// Browsers hide a header like this from scripts of another origin unless it is named as exposed,
// hence the second header.
ReplyHeaders command_reply_headers(bool ok, const std::string& error_code, bool cross_origin) {
  ReplyHeaders headers;
  if (ok || error_code.empty()) return headers;
  headers.emplace_back(k_error_code_header, error_code);
  if (cross_origin) headers.emplace_back("Access-Control-Expose-Headers", k_error_code_header);
  return headers;
}

// A failed command answers in JSON even if its success would be bytes.
std::string command_reply_type(bool ok, commands::ReplyBody kind) {
  return ok && kind == commands::ReplyBody::bytes ? "application/octet-stream" : "application/json";
}

void route_command(CommandCall call, const FindWindow& find_window, const CommandSink& sink,
                   Reply reply) {
  if (call.args_json.empty()) call.args_json = "{}";
  std::string_view command = call.command;
  if (command.substr(0, k_shell_operation_prefix.size()) != k_shell_operation_prefix) {
    if (!call.origin_is_app) {
      reply(false, json::quote("Commands are accepted from the app's own page only"));
      return;
    }
    // The reply moves to the sink, which now has to answer. Every other path here answers exactly
    // once itself.
    sink(call.window_label, call.command, call.args_json, std::move(reply));
    return;
  }
  auto operation = command.substr(k_shell_operation_prefix.size());
  // Checked before the window is looked up, so a refused caller gets the same answer whether or
  // not the window exists.
  if (!access_allowed(call.window_label, operation, call.origin_is_app)) {
    reply(false,
          json::quote(shown(operation) + " not allowed for window " + shown(call.window_label)));
    return;
  }
  auto window = find_window(call.window_label);
  if (!window) {
    reply(false, json::quote("window not found: " + shown(call.window_label)));
    return;
  }
  auto result = run_shell_operation(*window, operation, call.args_json);
  if (result) {
    reply(true, std::move(*result));
  } else {
    reply(false, json::quote(result.error().full_text()));
  }
}

}  // namespace montaro::shell::detail
