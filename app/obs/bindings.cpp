/*
 * Turns a list of buttons, read from JSON or handed over directly, into a cleaned copy or one
 * sentence on the first problem. Stored text is parsed first and then goes through the same check
 * as any other list, which walks the buttons in order and leaves its input untouched. Writing does
 * no checking, so a list should be cleaned before it is written.
 */
#include "app/obs/bindings.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <array>
#include <utility>

#include "base/utf8.hpp"
#include "platform/key_text.hpp"

namespace montaro::obs {
namespace {

constexpr std::size_t k_max_label_chars = 60;

constexpr std::array<std::string_view, 16> k_marker_colors = {
    "Red",   "Sky",   "Blue",  "Cyan",  "Pink",   "Rose",   "Mint",    "Sand",
    "Green", "Lemon", "Cocoa", "Cream", "Yellow", "Purple", "Fuchsia", "Lavender",
};

// The sentence itself is the failure: the user's own words to fix.
base::Failure<std::string> refuse_binding(std::string sentence) { return {std::move(sentence)}; }

bool is_marker_color(std::string_view color) {
  return std::find(k_marker_colors.begin(), k_marker_colors.end(), color) != k_marker_colors.end();
}

// The first `limit` characters (code points) of UTF-8 text; ill-formed bytes count one each.
std::string_view first_label_chars(std::string_view text, std::size_t limit) {
  std::size_t at = 0;
  for (std::size_t count = 0; at < text.size() && count < limit; ++count) {
    const auto step = base::utf8_step(text, at);
    // A step of length 0 means ill-formed bytes, skipped by their count; the floor of 1 keeps the
    // loop moving.
    at += step.length != 0 ? step.length : std::max<std::size_t>(step.invalid, 1);
  }
  return text.substr(0, std::min(at, text.size()));
}

}  // namespace

Binding flag_binding(std::string_view key, std::string_view label, std::string_view color) {
  return Binding{std::string(key), "flag", std::string(label), std::string(color)};
}

base::Expected<std::vector<Binding>, std::string> read_stored_bindings(std::string_view text) {
  auto list = json::read_text<std::vector<Binding>>(text);
  if (!list) return refuse_binding(list.error().text());
  return check_bindings(*list);
}

base::Expected<std::vector<Binding>, std::string> check_bindings(const std::vector<Binding>& list) {
  // Comes before any button is looked at, so 17 buttons with bad keys still get the sentence about
  // the limit.
  if (list.size() > k_max_buttons)
    return refuse_binding(fmt::format("At most {} buttons.", k_max_buttons));
  std::vector<Binding> cleaned;
  cleaned.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    const Binding& given = list[i];
    const std::size_t n = i + 1;
    Binding out;
    // A key of white space alone counts as none: it stays "" and skips the duplicate check, so
    // several buttons may go without a key.
    if (!base::trim_white_space(given.key).empty()) {
      auto parsed = platform::key_display_name(given.key);
      if (!parsed) return refuse_binding(fmt::format("Button {}: {}", n, parsed.error()));
      // Compares canonical forms: "ctrl + alt + f9" and "Alt+Ctrl+F9" both become Ctrl+Alt+F9, so
      // the later one is refused.
      const bool taken = std::any_of(cleaned.begin(), cleaned.end(), [&](const Binding& earlier) {
        return earlier.key == parsed->display;
      });
      if (taken) {
        return refuse_binding(
            fmt::format("Button {}: {} is already on another button.", n, parsed->display));
      }
      out.key = parsed->display;
    }
    // Trimmed again after the cut, so that cleaning a clean list changes nothing.
    out.label = std::string(base::trim_white_space_end(
        first_label_chars(base::trim_white_space(given.label), k_max_label_chars)));
    // Matched exactly, so "Flag" is unknown. Every action other than these two stops here, which
    // lets the branches below treat "not flag" as undo.
    if (given.action != "flag" && given.action != "undo") {
      return refuse_binding(fmt::format("Button {}: unknown action.", n));
    }
    out.action = given.action;
    if (out.action == "flag") {
      if (out.label.empty()) {
        return refuse_binding(
            fmt::format("Button {}: give it a name. It becomes the marker's note.", n));
      }
      if (!is_marker_color(given.color)) {
        return refuse_binding(fmt::format("Button {}: choose a marker colour.", n));
      }
      // Only a flag takes its colour over; an undo button's is dropped unchecked.
      out.color = given.color;
    } else if (out.label.empty()) {
      out.label = std::string(k_undo_button_label);
    }
    cleaned.push_back(std::move(out));
  }
  // Runs last, so a faulty button is reported first. An empty list also ends here.
  const bool has_flag = std::any_of(cleaned.begin(), cleaned.end(),
                                    [](const Binding& b) { return b.action == "flag"; });
  if (!has_flag) return refuse_binding(std::string("Keep at least one flag button."));
  return cleaned;
}

std::string bindings_json(const std::vector<Binding>& list) { return json::to_json(list); }

}  // namespace montaro::obs
