// What the dock decides from a request's outside bytes before it acts: the host and origin
// check, the secret path and the route with its method, and the note body. The input is the
// request as lines: the method, the target, headers as "name: value" up to an empty line, then
// the body. The handler around these needs a whole application state, so it isn't driven here.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/dock/dock_guard.hpp"
#include "app/dock/note_body.hpp"
#include "fuzz/check.hpp"

namespace {

constexpr std::string_view k_token = "0123456789abcdef0123456789abcdef";
constexpr std::uint16_t k_port = 4465;

std::string_view take_line(std::string_view& text) {
  const std::size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
  return line;
}

bool is_host(std::string_view name) {
  if (name.size() != 4) return false;
  for (std::size_t i = 0; i < 4; ++i) {
    const char c = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] + 32) : name[i];
    if (c != "host"[i]) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace montaro::dock;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  DockRequest request;
  request.method = take_line(text);
  request.target = take_line(text);
  while (!text.empty()) {
    std::string_view line = take_line(text);
    if (line.empty()) break;
    const std::size_t colon = line.find(':');
    std::string_view value = colon == std::string_view::npos ? "" : line.substr(colon + 1);
    if (value.starts_with(' ')) value.remove_prefix(1);
    request.headers.emplace_back(line.substr(0, colon), value);
  }
  request.body = text;

  const bool allowed = dock_host_allowed(request.headers, k_port);
  if (allowed) {
    bool host_seen = false;
    for (const auto& [name, value] : request.headers) {
      if (!is_host(name)) continue;
      FUZZ_CHECK(value == "127.0.0.1:4465" || value == "localhost:4465");
      host_seen = true;
    }
    FUZZ_CHECK(host_seen);
  }

  const std::string_view path = dock_path(request.target);
  FUZZ_CHECK(path.find('?') == std::string_view::npos);
  auto route = dock_route_text(path, k_token);
  FUZZ_CHECK(!dock_route_text(path, ""));
  if (route) {
    // Under the link: "/t/", the whole token, then the end or a "/" before the route.
    FUZZ_CHECK(path.starts_with("/t/"));
    FUZZ_CHECK(path.substr(3, k_token.size()) == k_token);
    FUZZ_CHECK(path.size() == 3 + k_token.size() || path[3 + k_token.size()] == '/');
    auto target = dock_target(request.method, *route);
    if (target) {
      FUZZ_CHECK(request.method == "GET" || request.method == "POST");
      if (target->route == DockRoute::button) {
        FUZZ_CHECK(target->button >= 1 && target->button <= 16);
      }
      if (target->route == DockRoute::note) {
        auto note = read_note_body(request.body);
        if (note) FUZZ_CHECK(note_text(note->text).size() <= note->text.size());
      }
    }
  }
  return 0;
}
