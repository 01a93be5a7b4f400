// Whatever a clip page holds, the reader keeps only clips it can store, a cursor only when there
// is one to send, and the clip-time rule never wraps: a query time written from any moment from
// year 0 on reads back as that moment's whole second.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "app/twitch/clip_check.hpp"
#include "fuzz/check.hpp"
#include "json/parse.hpp"

namespace {

constexpr std::int64_t k_year_zero_ms = -62167219200000;  // 0000-01-01T00:00:00Z

void check_round_trip(std::int64_t ms) {
  using montaro::twitch::clip_query_time;
  using montaro::twitch::clip_time_ms;
  if (ms < k_year_zero_ms) {
    (void)clip_query_time(ms);
    return;
  }
  const std::int64_t second = ms / 1000 - (ms % 1000 < 0 ? 1 : 0);
  FUZZ_CHECK(clip_time_ms(clip_query_time(ms)) == second * 1000);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace montaro;
  using namespace montaro::twitch;
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  check_round_trip(clip_time_ms(text));
  if (size >= sizeof(std::int64_t)) {
    std::int64_t ms = 0;
    std::memcpy(&ms, data, sizeof ms);
    check_round_trip(ms);
  }

  auto parsed = json::parse(text);
  if (!parsed) return 0;
  const ClipPage page = read_clip_page(*parsed);
  FUZZ_CHECK(!page.cursor || !page.cursor->empty());
  FUZZ_CHECK(page.clips.empty() || parsed->is_object());
  for (const TwitchClip& clip : page.clips) {
    FUZZ_CHECK(!clip.id.empty());
    FUZZ_CHECK(clip.created_ms >= 1);
    FUZZ_CHECK(!clip.note_id && !clip.reason && !clip.note_exact);
    check_round_trip(clip.created_ms);
    (void)clip_query_path(clip.id, clip.created_ms, page.cursor);
  }
  return 0;
}
