// The support report: one plain text of this PC's state, with tickets and addresses taken out.

#include <arpa/inet.h>

#include <array>
#include <chrono>
#include <fstream>
#include <span>
#include <sstream>

#include "app/commands/arg_records.hpp"
#include "app/commands/detail/core_commands.hpp"
#include "app/commands/typed_handler.hpp"
#include "app/core/activity.hpp"
#include "app/core/app_services.hpp"
#include "app/core/app_state.hpp"
#include "app/core/helpers.hpp"
#include "app/core/settings.hpp"
#include "app/pulls/pull_rows.hpp"
#include "app/runtime/runtime_asio.hpp"
#include "base/ip_range.hpp"
#include "base/try.hpp"
#include "base/utf8.hpp"
#include "platform/process.hpp"

namespace montaro::commands::detail {

namespace {

// Builds the report section by section into one string, then filters that whole string before
// answering it. The share rows are awaited first; the rest is written on the blocking pool, since
// it starts a program, reads log files and waits for the database lock. Network log lines are
// shortened and have their addresses replaced one by one, ahead of the filters over the full text.
// A missing log just leaves its section empty, but a failed database read fails the whole report.
constexpr std::size_t k_pull_rows = 15;
constexpr std::size_t k_network_lines = 80;
constexpr std::size_t k_crash_lines = 10;
constexpr std::size_t k_activity_rows = 20;
// The shortest quoted piece starting with "blob" that counts as a ticket: 61 bytes are replaced,
// 60 are kept.
constexpr std::size_t k_ticket_min_bytes = 61;

// The file's lines; none when it is missing, unreadable or not UTF-8.
std::vector<std::string> file_lines(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  std::stringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return {};
  std::string text = buffer.str();
  // A single invalid byte drops the whole file, not just its line.
  if (!base::valid_utf8(text)) return {};
  std::vector<std::string> lines;
  std::size_t start = 0;
  // Splits "a\r\n\nb" into "a", an empty line and "b". A line feed at the very end adds no empty
  // line, because start then equals the size.
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  return lines;
}

std::vector<std::string> last_lines(std::vector<std::string> lines, std::size_t n) {
  // With 100 lines and n at 80 the first 20 go. The size check keeps the end iterator from being
  // moved to before the beginning.
  if (lines.size() > n) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(n));
  return lines;
}

// This system's name and version, as the uname program tells it.
std::string system_version() {
  auto child = platform::start_process({.program = "uname",
                                        .arguments = {"-sr"},
                                        .input = platform::Stdio::null,
                                        .output = platform::Stdio::pipe,
                                        .error = platform::Stdio::null});
  if (!child) return "unknown";
  // Reads to the end before waiting, since a child blocked on a full pipe would never exit. The
  // wait then happens even if reading failed, so the child is collected either way.
  auto out = platform::read_to_end(child->stdout_pipe().get());
  (void)child->wait();
  if (!out) return "unknown";
  return std::string(base::trim_white_space(*out));
}

// How the report names an address's range: whether it stays in the user's own network.
std::string range_class(base::IpRange range) {
  switch (range) {
    case base::IpRange::loopback:
    case base::IpRange::private_use:
    case base::IpRange::link_local:
      return "[LAN]";
    case base::IpRange::shared:
      return "[CGNAT or VPN]";
    // The unspecified address is named like a global one.
    case base::IpRange::unspecified:
    case base::IpRange::global:
      break;
  }
  return "[internet]";
}

// Four decimal numbers 0 to 255 without leading zeros, joined by dots.
bool is_strict_ipv4(std::string_view text) {
  int parts = 0;
  std::size_t i = 0;
  while (true) {
    std::size_t start = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
    std::size_t length = i - start;
    // At most three digits get past this line, so the stoi below can't overflow, and an empty
    // part, as in "1..2.3", ends here.
    if (length == 0 || length > 3 || (length > 1 && text[start] == '0')) return false;
    if (std::stoi(std::string(text.substr(start, length))) > 255) return false;
    ++parts;
    if (i == text.size()) return parts == 4;
    // A dot after the fourth number fails, so "1.2.3.4." is refused.
    if (text[i] != '.' || parts == 4) return false;
    ++i;
  }
}

std::string replace_addresses(std::string_view line) {
  std::string out;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == '[') {
      std::size_t close = line.find(']', i + 1);
      if (close != std::string_view::npos) {
        std::string inner(line.substr(i + 1, close - i - 1));
        in6_addr address{};
        if (inner.find('%') == std::string::npos &&
            inet_pton(AF_INET6, inner.c_str(), &address) == 1) {
          out += range_class(base::ipv6_range(std::span<const std::uint8_t, 16>(address.s6_addr)));
          i = close + 1;
          continue;
        }
      }
    } else {
      std::size_t end = i;
      while (end < line.size() && ((line[end] >= '0' && line[end] <= '9') || line[end] == '.'))
        ++end;
      std::string_view run = line.substr(i, end - i);
      if (run.size() >= 7 && is_strict_ipv4(run)) {
        std::array<std::uint8_t, 4> address{};
        inet_pton(AF_INET, std::string(run).c_str(), address.data());
        out += range_class(base::ipv4_range(address));
        i = end;
        continue;
      }
    }
    out += line[i];
    ++i;
  }
  return out;
}

// Keeps an unset value apart from an empty text, which still shows as Some.
std::string debug_optional(const std::optional<std::string>& text) {
  return text ? "Some(" + debug_quoted(*text) + ")" : std::string("None");
}

// Adds one line for each recent pull. It takes the database lock itself and gives it back on
// return, so the lock isn't held while the log files are read.
base::Status write_pulls(core::AppState& state, std::string& report) {
  auto connection = state.lock_database();
  MONTARO_TRY(auto rows,
              pulls::report_pulls(connection->db, static_cast<std::int64_t>(k_pull_rows)));
  for (const auto& row : rows) {
    report += "(" + std::to_string(row.id) + ", " + debug_quoted(row.status) + ", " +
              debug_quoted(row.label) + ", " + std::to_string(row.attempts) + ", " +
              debug_optional(row.error) + ", " + debug_optional(row.detail) + ", " +
              debug_optional(row.route) + ")\n";
  }
  return {};
}

base::Status write_activity(core::AppState& state, std::string& report) {
  auto connection = state.lock_database();
  MONTARO_TRY(auto rows,
              core::report_activity(*connection, static_cast<std::int64_t>(k_activity_rows)));
  for (const auto& row : rows) {
    report += std::to_string(row.at) + " " + row.kind + " " + row.text + "\n";
  }
  return {};
}

// The values of the secret settings, wherever one may have slipped into a log line or a message.
std::string remove_secrets(core::AppState& state, std::string report) {
  constexpr std::string_view keys[] = {"session_token", "e2e_recovery", "e2e_recovery_next",
                                       "obs_password",  "dock_token",   "twitch_access",
                                       "twitch_refresh"};
  constexpr std::size_t k_shortest_secret = 6;  // shorter values would match ordinary words
  for (std::string_view key : keys) {
    auto value = core::get_setting(state, key);
    // An unset or short value is skipped; an empty one would match at every position.
    if (!value || value->size() < k_shortest_secret) continue;
    for (auto at = report.find(*value); at != std::string::npos; at = report.find(*value, at)) {
      report.replace(at, value->size(), "[secret removed]");
    }
  }
  return report;
}

const char* flag(bool value) { return value ? "true" : "false"; }

// Answers the report's text: the shares' rows from the share table, the rest on the blocking pool.
boost::asio::awaitable<base::Result<std::string>> support_report(Call& call, const CoreServices& services,
                                                                 const NoArgs&) {
  std::vector<std::string> share_rows;
  // The share_rows hook may be unset; the report then has its heading for shared folders with
  // nothing under it.
  if (services.shares.share_rows) share_rows = co_await services.shares.share_rows(call.app, *call.state);
  // Capturing by reference works because this coroutine awaits the job, which keeps share_rows and
  // the parameters in its frame until the text is done.
  auto write = [&] { return support_report_text(*call.state, services, share_rows); };
  co_return co_await runtime::spawn_blocking(call.app.runtime(), write);
}

}  // namespace

// For a line that names the network log target, keeps the stamp before the first space and all
// from the target on, and drops what stood between. Other lines keep their full text. Both kinds
// have their addresses replaced.
std::string network_log_excerpt_line(std::string_view line) {
  std::string shortened(line);
  if (auto marker = line.find(k_network_log_target); marker != std::string_view::npos) {
    std::string_view stamp = line.substr(0, line.find(' '));
    shortened = std::string(stamp) + std::string(line.substr(marker));
    // Searches again from the place just erased, so an occurrence that forms when the two ends
    // join is removed as well.
    for (auto at = shortened.find(k_network_log_events); at != std::string::npos;
         at = shortened.find(k_network_log_events, at)) {
      shortened.erase(at, k_network_log_events.size());
    }
  }
  return replace_addresses(shortened);
}

// Cuts the text at each double quote and judges the pieces one by one, without tracking which
// quotes open or close. The quotes themselves are put back, so a 61-byte ticket in quotes becomes
// "[ticket removed]" in the same quotes.
std::string remove_tickets(std::string_view report) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    std::size_t quote = report.find('"', start);
    std::string_view piece = report.substr(
        start, quote == std::string_view::npos ? std::string_view::npos : quote - start);
    // The piece must begin with "blob" right after the quote or at the start of the text; one
    // further inside doesn't count.
    if (piece.starts_with("blob") && piece.size() >= k_ticket_min_bytes) {
      out += "[ticket removed]";
    } else {
      out += piece;
    }
    // The piece after the last quote has been handled by now, so a text without quotes is judged
    // as one piece.
    if (quote == std::string_view::npos) return out;
    out += '"';
    start = quote + 1;
  }
}

base::Result<std::string> support_report_text(core::AppState& state, const CoreServices& services,
                                              const std::vector<std::string>& share_rows) {
  ConnectionSummary summary = connection_summary(state, services);
  std::string report = "Montaro support report, unix time " +
                       std::to_string(base::unix_seconds(state.services().clock)) + "\n";
  report += "App " MONTARO_VERSION " on " + system_version();
  if (state.profile()) report += ", dev profile " + *state.profile();
  report += "\nDevice id (start): " + state.endpoint_id().substr(0, 12) + "\n";
  // server_ok has three states: true, false, and unset, which shows as "n/a".
  report += std::string("Signed in: ") + flag(summary.signed_in) +
            "; server reachable: " + (summary.server_ok ? flag(*summary.server_ok) : "n/a") +
            "; transfer engine started: " + flag(summary.engine_started) +
            "; reachable from outside this network: " + flag(summary.reachable_from_outside) + "\n";
  report += "Last finished transfer route: " + summary.last_route.value_or("none yet") + "\n";
  for (const std::string& problem : summary.problems) report += "\tProblem: " + problem + "\n";

  report += "\nShared folders:\n";
  for (const std::string& row : share_rows) report += row + "\n";

  report += "\nRecent pulls (id, status, what, attempts, message, detail, route):\n";
  // An error here returns at once and discards what was written so far.
  MONTARO_TRY_VOID(write_pulls(state, report));

  auto network = last_lines(file_lines(state.data_folder() / "network.log"), k_network_lines);
  // Gives the number of lines found, not the limit, so a missing log reads "last 0 lines".
  report +=
      "\nNetwork log (last " + std::to_string(network.size()) + " lines; addresses replaced):\n";
  for (const std::string& line : network) report += network_log_excerpt_line(line) + "\n";

  auto crashes = last_lines(file_lines(state.data_folder() / "crash.log"), k_crash_lines);
  report += "\nCrashes (last " + std::to_string(crashes.size()) + "):\n";
  for (const std::string& line : crashes) report += line + "\n";

  report += "\nRecent activity:\n";
  MONTARO_TRY_VOID(write_activity(state, report));
  // Tickets go first, while the quoted pieces still have their full length; replacing a secret
  // inside one beforehand could bring it under the minimum. The address pass comes last and covers
  // the sections that network_log_excerpt_line never saw, such as crashes and activity.
  return base::redact_addresses(remove_secrets(state, remove_tickets(report)));
}

// The lambda keeps its own copy of services, because the command is called after this function has
// returned.
void add_support_commands(Dispatcher& dispatcher, Services services) {
  dispatcher.add("support_report", typed([services](Call& call, const NoArgs& args) {
                   return support_report(call, *services, args);
                 }));
}

}  // namespace montaro::commands::detail
