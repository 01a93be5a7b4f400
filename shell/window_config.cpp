/*
 * Keeps the window settings, the content-security policy and the access lists as compile-time
 * constants. Only the policy is built at run time: the base text is split into directives and
 * words, each source is translated for the host through a mapping table, and the results are
 * joined again. The other accessors hand out references or views of the constants, which live as
 * long as the program.
 */
#include "shell/window_config.hpp"

#include <algorithm>
#include <array>
#include <vector>

namespace montaro::shell {

namespace {

constexpr WindowRecord k_main{
    .label = "main",
    .page = "index.html",
    .title = k_product_name,
    .width = 1200,
    .height = 760,
    .min_width = 900,
    .min_height = 600,
    .decorated = false,
    .transparent = true,
    .visible = false,
    .focus = false,
    .shadow = true,
    .resizable = true,
    .maximisable = true,
    .minimisable = true,
    .closable = true,
    .always_on_top = false,
    .zoom_keys = false,
};

// The review window shares the page with `main` but is larger and has the system's own title
// bar and frame: its page draws none.
constexpr WindowRecord review_record() {
  // Fields not set here, such as the minimum size of 900 by 600, follow k_main when it changes.
  WindowRecord record = k_main;
  record.label = "review";
  record.page = "index.html#review";
  record.title = "Review \xC2\xB7 Montaro";
  record.width = 1440;
  record.height = 900;
  record.decorated = true;
  record.transparent = false;
  return record;
}

constexpr WindowRecord k_review = review_record();

// The separators must stay exactly "; " and one space, since the policy builder splits on them. A
// doubled space would give an empty word, which it would take for the media source.
constexpr std::string_view k_base_policy =
    "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' "
    "data: http://thumb.localhost http://media.localhost; media-src http://media.localhost; "
    "connect-src ipc: http://ipc.localhost";

struct SourceMapping {
  std::string_view base;
  std::string_view gtk;
  std::string_view loopback;
};

// How each scheme origin of the base policy is reached in each host.
constexpr std::array k_source_mappings{
    SourceMapping{"http://thumb.localhost", "thumb://localhost", "'self'"},
    // Filled in with the GTK host's media server's origin.
    SourceMapping{"http://media.localhost", "", "'self'"},
    SourceMapping{"ipc:", "ipc://localhost", "'self'"},
    SourceMapping{"http://ipc.localhost", "ipc://localhost", "'self'"},
};

constexpr std::array<std::string_view, 2> k_granted_windows{"main", "review"};

// Keep the count equal to the entries: a larger one would leave empty names at the end, and
// access_allowed would match an empty operation.
constexpr std::array<std::string_view, 16> k_allowed_operations{
    // The six window operations the page drives.
    "window.close",
    "window.hide",
    "window.minimise",
    "window.toggle_maximise",
    "window.start_dragging",
    "window.set_always_on_top",
    // Read-only queries.
    "window.title",
    "window.frame",
    "window.is_maximised",
    "window.is_minimised",
    "window.is_visible",
    "window.inner_size",
    "window.outer_position",
    "window.monitors",
    // Named events.
    "event.listen",
    "event.unlisten",
};

// Empty text still gives one empty part, so callers may read the first element unchecked. The
// parts are views into the text, which must outlive them.
std::vector<std::string_view> split(std::string_view text, std::string_view separator) {
  std::vector<std::string_view> parts;
  while (true) {
    auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + separator.size());
  }
}

std::string_view host_source(Host host, std::string_view source) {
  for (const auto& mapping : k_source_mappings) {
    if (mapping.base == source) return host == Host::gtk ? mapping.gtk : mapping.loopback;
  }
  return source;
}

}  // namespace

const WindowRecord& main_window_record() { return k_main; }
const WindowRecord& review_window_record() { return k_review; }

std::string_view base_content_security_policy() { return k_base_policy; }

std::string content_security_policy(Host host, std::string_view script_hash_source,
                                    std::string_view media_origin) {
  std::string out;
  for (auto directive : split(k_base_policy, "; ")) {
    auto words = split(directive, " ");
    std::vector<std::string_view> sources;
    for (std::size_t i = 1; i < words.size(); ++i) {
      auto source = host_source(host, words[i]);
      // An empty mapping marks the media source, which only the GTK column has.
      if (source.empty()) source = media_origin;
      if (source.empty()) continue;
      if (std::find(sources.begin(), sources.end(), source) == sources.end()) {
        sources.push_back(source);
      }
    }
    if (words[0] == "script-src" && !script_hash_source.empty()) {
      sources.push_back(script_hash_source);
    }
    // Without a media origin, the GTK host's media-src loses its only source and becomes
    // "media-src 'none'".
    if (sources.empty()) sources.push_back("'none'");
    if (!out.empty()) out += "; ";
    out += words[0];
    for (auto source : sources) {
      out += ' ';
      out += source;
    }
  }
  return out;
}

std::span<const std::string_view> granted_windows() { return k_granted_windows; }
std::span<const std::string_view> allowed_operations() { return k_allowed_operations; }

// Names are compared whole and by case, so "Review" is refused.
bool access_allowed(std::string_view window_label, std::string_view operation, bool origin_is_app) {
  auto in = [](auto list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
  };
  return in(k_allowed_operations, operation) && in(k_granted_windows, window_label) &&
         origin_is_app;
}

// Removes one leading '#', so "#" alone also gives "main". The label is not checked against the
// granted windows; access_allowed does that.
std::string label_from_fragment(std::string_view fragment) {
  if (!fragment.empty() && fragment.front() == '#') fragment.remove_prefix(1);
  if (fragment.empty()) return std::string(k_main.label);
  return std::string(fragment);
}

}  // namespace montaro::shell
