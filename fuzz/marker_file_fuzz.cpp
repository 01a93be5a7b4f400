// Marker files from any texts and frames: `edl_text` leaves nothing that ends a line or a field
// and is settled after one pass, and every file the writer makes reads back, by a reader of the
// format's own, as one one-frame event per row at that row's frame with a known colour.
//
// Input: fields split by 0x1F: the rate's index, the title, then per row its colour, name,
// comment and frame (up to 8 little-endian bytes).

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/review/markers/edl_text.hpp"
#include "app/review/markers/frame_rates.hpp"
#include "app/review/markers/frames.hpp"
#include "app/review/markers/marker_file.hpp"
#include "fuzz/check.hpp"

namespace {

__extension__ typedef unsigned __int128 Wide;

std::vector<std::string_view> split(std::string_view text, char by) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i == text.size() || text[i] == by) {
      out.push_back(text.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

// No C0 or C1 control, no U+2028/U+2029, no "|", no space or tab at either end.
bool safe_field(std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b < 0x20 || b == 0x7F || b == '|') return false;
    if (b == 0xC2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9F) return false;
    if (b == 0xE2 && s.substr(i, 3) == "\xE2\x80\xA8") return false;
    if (b == 0xE2 && s.substr(i, 3) == "\xE2\x80\xA9") return false;
  }
  return s.empty() || (s.front() != ' ' && s.back() != ' ');
}

bool known_colour(std::string_view c) {
  for (std::string_view name : montaro::review::k_marker_colours)
    if (name == c) return true;
  return false;
}

// "HH:MM:SS:FF" as frames; none when off the format.
bool timecode_frames(std::string_view tc, std::uint64_t base, Wide& frames) {
  const auto parts = split(tc, ':');
  if (parts.size() != 4) return false;
  Wide value[4] = {};
  for (std::size_t i = 0; i < 4; ++i) {
    if (parts[i].size() < 2 || (i > 0 && parts[i].size() != 2) || parts[i].size() > 20)
      return false;
    for (char c : parts[i]) {
      if (c < '0' || c > '9') return false;
      value[i] = value[i] * 10 + static_cast<unsigned>(c - '0');
    }
  }
  if (value[1] > 59 || value[2] > 59 || value[3] >= base) return false;
  frames = ((value[0] * 60 + value[1]) * 60 + value[2]) * base + value[3];
  return true;
}

void check_file(std::string_view text, const std::vector<montaro::review::MarkerRow>& rows,
                std::uint64_t base) {
  // Lines joined by CR LF, and no CR or LF anywhere else.
  std::vector<std::string_view> l;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n') FUZZ_CHECK(false);
    if (text[i] != '\r') continue;
    FUZZ_CHECK(i + 1 < text.size() && text[i + 1] == '\n');
    l.push_back(text.substr(start, i - start));
    start = i + 2;
    ++i;
  }
  FUZZ_CHECK(start == text.size());  // the last line is empty: the file ends with CR LF
  FUZZ_CHECK(l.size() >= 2 && l[0].starts_with("TITLE: ") && safe_field(l[0].substr(7)));
  FUZZ_CHECK(l[1] == "FCM: NON-DROP FRAME");
  FUZZ_CHECK(rows.empty() ? l.size() == 2 : (l.size() - 2) % 3 == 0);
  FUZZ_CHECK(rows.empty() || (l.size() - 2) / 3 == rows.size());
  for (std::size_t n = 0; n < rows.size(); ++n) {
    FUZZ_CHECK(l[2 + 3 * n].empty());
    const std::string_view event = l[3 + 3 * n];
    const std::string number = std::to_string(n + 1);
    const std::string padded = std::string(number.size() < 3 ? 3 - number.size() : 0, '0') + number;
    FUZZ_CHECK(event.starts_with(padded + "  001      V     C        "));
    std::string_view codes = event.substr(padded.size() + 26);
    FUZZ_CHECK(codes.ends_with("  "));
    const auto tcs = split(codes.substr(0, codes.size() - 2), ' ');
    FUZZ_CHECK(tcs.size() == 4 && tcs[0] == tcs[2] && tcs[1] == tcs[3]);
    Wide in = 0, out = 0;
    FUZZ_CHECK(timecode_frames(tcs[0], base, in) && timecode_frames(tcs[1], base, out));
    FUZZ_CHECK(out == in + 1 && in >= Wide{3600} * base);
    FUZZ_CHECK(in - Wide{3600} * base == rows[n].frame);
    const std::string_view comment = l[4 + 3 * n];
    FUZZ_CHECK(comment.ends_with(" |D:1"));
    const std::string_view body = comment.substr(0, comment.size() - 5);
    const std::size_t m = body.rfind(" |M:");
    FUZZ_CHECK(m != std::string_view::npos && safe_field(body.substr(m + 4)));
    const std::size_t c = body.rfind(" |C:ResolveColor", m);
    FUZZ_CHECK(c != std::string_view::npos && known_colour(body.substr(c + 16, m - c - 16)));
    FUZZ_CHECK(safe_field(body.substr(0, c)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace montaro::review;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::string safe = edl_text(input);
  FUZZ_CHECK(safe_field(safe));
  FUZZ_CHECK(edl_text(safe) == safe);
  FUZZ_CHECK(known_colour(marker_colour(input)));

  const auto fields = split(input, '\x1f');
  const auto rates = frame_rates();
  const FrameRate& rate =
      rates[fields[0].empty() ? 0 : static_cast<unsigned char>(fields[0][0]) % rates.size()];
  const std::string_view title = fields.size() > 1 ? fields[1] : std::string_view();
  std::vector<MarkerRow> rows;
  for (std::size_t at = 2; at + 3 < fields.size() && rows.size() < 200; at += 4) {
    std::uint64_t frame = 0;
    for (std::size_t i = 0; i < fields[at + 3].size() && i < 8; ++i)
      frame |= std::uint64_t{static_cast<unsigned char>(fields[at + 3][i])} << (8 * i);
    rows.push_back(
        {std::string(fields[at]), std::string(fields[at + 1]), frame, std::string(fields[at + 2])});

    // The same bytes as a moment: its frame is the nearest, half frames rounding up.
    if (const auto f = frame_at(frame, rate.numerator, rate.denominator)) {
      const Wide twice = Wide{frame} * 2 * rate.numerator + Wide{1000} * rate.denominator;
      FUZZ_CHECK(Wide{*f} * 2000 * rate.denominator <= twice);
      FUZZ_CHECK((Wide{*f} + 1) * 2000 * rate.denominator > twice);
    } else {
      FUZZ_CHECK(false);  // every 64-bit moment has a frame at the table's rates
    }
  }
  const auto text = marker_file_text(title, rows, rate.timebase);
  bool fits = true;
  for (const MarkerRow& row : rows)
    fits = fits && Wide{row.frame} + Wide{3600} * rate.timebase + 1 <= ~std::uint64_t{0};
  FUZZ_CHECK(bool(text) == fits);
  if (text) check_file(*text, rows, rate.timebase);
  return 0;
}
