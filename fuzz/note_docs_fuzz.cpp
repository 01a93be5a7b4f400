// Note and card bodies as other PCs write them: whatever reads, as either kind, writes back to
// text that reads as the same record, with an empty id, and the writer's text is its own fixed
// point.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/review/workflow/note_docs.hpp"
#include "fuzz/check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace montaro::review;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto note = parse_note(text)) {
    FUZZ_CHECK(note->id.empty());
    const std::string written = note_to_json(*note);
    std::string appended = "x";
    write_note(*note, appended);
    FUZZ_CHECK(appended == "x" + written);
    auto again = parse_note(written);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(*again == *note);
    FUZZ_CHECK(note_to_json(*again) == written);
  }
  if (auto task = parse_task(text)) {
    FUZZ_CHECK(task->id.empty());
    std::string written;
    write_task(*task, written);
    auto again = parse_task(written);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(*again == *task);
    std::string rewritten;
    write_task(*again, rewritten);
    FUZZ_CHECK(rewritten == written);
  }
  return 0;
}
