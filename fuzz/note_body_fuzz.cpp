// The body of a note from the dock page: read strictly or refused, and a note that is read
// writes out and reads back as itself; the saved text is at most 500 characters of what came.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/dock/note_body.hpp"
#include "base/utf8.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace montaro;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto note = dock::read_note_body(text);
  if (!note) return 0;
  auto again = dock::read_note_body(json::to_json(*note));
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *note);
  const std::string saved = dock::note_text(note->text);
  FUZZ_CHECK(base::valid_utf8(saved));
  FUZZ_CHECK(note->text.find(saved) != std::string::npos);
  std::size_t characters = 0;
  for (std::size_t at = 0; at < saved.size(); ++characters) at += base::utf8_step(saved, at).length;
  FUZZ_CHECK(characters <= dock::k_note_characters);
  return 0;
}
