#pragma once
// The body of a typed note sent from the dock page: the text and the moment taken when typing
// began. Read strictly from outside bytes; whatever isn't such an object is refused.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "app/obs/flags.hpp"
#include "json/records.hpp"

namespace montaro::dock {

inline constexpr std::size_t k_note_characters = 500;

struct NoteBody {
  std::string text;
  obs::Moment moment;
  bool operator==(const NoteBody&) const = default;
};
constexpr auto json_record(const NoteBody*) {
  return json::record<NoteBody>("NoteBody", json::field("text", &NoteBody::text),
                                json::field("moment", &NoteBody::moment))
      .objects_only();
}

// None for anything that isn't one such object: bad or oversized JSON, a missing or mistyped
// member, too many values.
std::optional<NoteBody> read_note_body(std::string_view body);

// The note as saved: white space gone from both ends, then its first 500 characters.
std::string note_text(std::string_view typed);

}  // namespace montaro::dock
