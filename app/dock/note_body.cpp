#include "app/dock/note_body.hpp"

#include "base/utf8.hpp"

namespace montaro::dock {
namespace {

// A note and its moment are a handful of values; the server caps the body's bytes, this caps
// what those bytes may make the reader build.
constexpr std::size_t k_body_bytes = 16 * 1024;
constexpr std::size_t k_body_values = 256;

}  // namespace

std::optional<NoteBody> read_note_body(std::string_view body) {
  if (body.size() > k_body_bytes) return std::nullopt;
  json::ParseLimits limits;
  limits.max_values = k_body_values;
  auto read = json::read_text<NoteBody>(body, limits);
  if (!read) return std::nullopt;
  return std::move(*read);
}

std::string note_text(std::string_view typed) {
  std::string_view text = base::trim_white_space(typed);
  std::size_t end = 0;
  for (std::size_t characters = 0; end < text.size() && characters < k_note_characters;
       ++characters) {
    const base::Utf8Step step = base::utf8_step(text, end);
    end += step.length != 0 ? step.length : step.invalid;
  }
  return std::string(text.substr(0, end));
}

}  // namespace montaro::dock
