/*
 * `read_edl` cuts the text into lines, checks a header of three and then takes three lines for
 * each marker, stopping at the first fault with its reason. An event's timecodes become frame
 * counts through `read_timecode`, and its text fields must pass `plain_field` and `untrimmed`.
 * `within_half_frame` then compares a marker with the moment it was made for, and has to be given
 * the timebase the file was read at.
 */
#pragma once
// A reader of marker files written from the file format's description alone, sharing nothing with
// the writer, so a test can check what the writer makes. It refuses anything off the format with
// a reason and hands back each marker with its timeline frames.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace montaro::review::testing {

// 128-bit frames, so a reader never wraps where the writer must not.
__extension__ typedef unsigned __int128 EdlFrames;

// Both frames include the hour at which the timeline starts: at a timebase of 25 the clip's frame
// 0 has `in` 90000 and `out` 90001.
struct EdlMarker {
  std::uint64_t number = 0;
  EdlFrames in = 0;  // timeline frames
  EdlFrames out = 0;
  std::string comment;
  std::string colour;
  std::string name;
};
struct EdlFile {
  std::string title;
  std::vector<EdlMarker> markers;
};

namespace edl_detail {

// Compared letter for letter, so "red" is refused as an unknown colour.
inline const std::array<std::string_view, 16> k_colours = {
    "Blue", "Cyan",     "Green", "Yellow", "Red",   "Pink", "Purple", "Fuchsia",
    "Rose", "Lavender", "Sky",   "Mint",   "Lemon", "Sand", "Cocoa",  "Cream"};

// Empty text is refused, as are signs and spaces, so the number conversions that follow this check
// always have digits to read.
inline bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Well-formed UTF-8 without a control character, a line or paragraph separator, or a "|".
inline bool plain_field(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::uint32_t cp = 0;
    std::size_t len = 0;
    // The high bits of the first byte give the length of the sequence and the rest start the code
    // point. A continuation byte, 0x80 to 0xBF, can't come first and ends in the last branch.
    if (b < 0x80) {
      cp = b;
      len = 1;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F;
      len = 2;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F;
      len = 3;
    } else if ((b & 0xF8) == 0xF0) {
      cp = b & 0x07;
      len = 4;
    } else {
      return false;
    }
    // Must come before the loop, which would otherwise read past the end when a sequence is cut
    // short.
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto c = static_cast<unsigned char>(s[i + k]);
      if ((c & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (c & 0x3F);
    }
    // The smallest code point each length may carry, indexed by length, so that overlong forms are
    // refused. C0 AF decodes to 0x2F, which is below 0x80 and should have been one byte.
    const std::uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < least[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    // Refusing CR, LF and "|" inside a field means that no field can begin a line or pass for
    // another field of the comment line.
    if (cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029 || cp == '|')
      return false;
    i += len;
  }
  return true;
}

// Empty text counts as trimmed, so an empty comment or name gets through.
inline bool untrimmed(std::string_view s) {
  auto space = [](char c) { return c == ' ' || c == '\t'; };
  return !s.empty() && (space(s.front()) || space(s.back()));
}

// "HH:MM:SS:FF" (hours at least two digits) as frames at `timebase`.
inline std::optional<EdlFrames> read_timecode(std::string_view tc, unsigned timebase) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  // Runs one step past the end so that the last part is added too. Two colons in a row give an
  // empty part, which the digit check refuses.
  for (std::size_t i = 0; i <= tc.size(); ++i) {
    if (i == tc.size() || tc[i] == ':') {
      parts.push_back(tc.substr(start, i - start));
      start = i + 1;
    }
  }
  if (parts.size() != 4) return std::nullopt;
  for (std::size_t i = 0; i < 4; ++i) {
    if (!all_digits(parts[i]) || parts[i].size() < 2) return std::nullopt;
    if (i > 0 && parts[i].size() != 2) return std::nullopt;
    if (parts[i].size() > 2 && parts[i][0] == '0') return std::nullopt;  // padded to two only
  }
  // Twenty digits of hours, times 3600 and a 32-bit timebase, stay below 2^128, so the sum at the
  // end can't wrap.
  if (parts[0].size() > 20) return std::nullopt;
  EdlFrames hours = 0;
  for (char c : parts[0]) hours = hours * 10 + static_cast<unsigned>(c - '0');
  const unsigned minutes = static_cast<unsigned>(std::stoul(std::string(parts[1])));
  const unsigned seconds = static_cast<unsigned>(std::stoul(std::string(parts[2])));
  const unsigned frames = static_cast<unsigned>(std::stoul(std::string(parts[3])));
  if (minutes > 59 || seconds > 59 || frames >= timebase) return std::nullopt;
  // At a timebase of 25, "01:00:01:05" is 3601 seconds, so 3601 * 25 + 5 = 90030.
  return ((hours * 60 + minutes) * 60 + seconds) * timebase + frames;
}

}  // namespace edl_detail

// The file as markers, or why it is not a marker file at `timebase` frames per timecode second.
inline std::variant<EdlFile, std::string> read_edl(std::string_view text, unsigned timebase) {
  using namespace edl_detail;
  // Lines are joined by CR LF; a CR or LF on its own is no line break and is refused.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r') {
      // The LF of a pair is skipped below, so the other branch meets only an LF that stands alone.
      if (i + 1 >= text.size() || text[i + 1] != '\n') return "a CR without LF";
      lines.push_back(text.substr(start, i - start));
      start = i + 2;
      ++i;
    } else if (text[i] == '\n') {
      return "an LF without CR";
    }
  }
  // Text that ends in CR LF leaves an empty last line, and this serves as the empty line that
  // closes the header or the last marker. A file of one marker thus has six lines; without its
  // final CR LF it has five and is refused.
  lines.push_back(text.substr(start));
  if (lines.size() < 3) return "no header";
  EdlFile file;
  if (!lines[0].starts_with("TITLE: ")) return "no TITLE line";
  file.title = std::string(lines[0].substr(7));
  if (!plain_field(file.title) || untrimmed(file.title)) return "an unsafe title";
  if (lines[1] != "FCM: NON-DROP FRAME") return "no FCM line";
  if (!lines[2].empty()) return "no empty line after the header";
  if ((lines.size() - 3) % 3 != 0) return "markers of other than three lines";

  constexpr std::string_view columns = "  001      V     C        ";
  const EdlFrames start_frame = static_cast<EdlFrames>(3600) * timebase;
  for (std::size_t at = 3; at < lines.size(); at += 3) {
    const std::string_view event = lines[at];
    const std::string_view comment_line = lines[at + 1];
    if (!lines[at + 2].empty()) return "no empty line after a marker";
    EdlMarker marker;
    const std::size_t number_end = event.find(' ');
    if (number_end == std::string_view::npos) return "an event without columns";
    const std::string_view number = event.substr(0, number_end);
    // The largest number of 19 digits is still below 2^64, so `stoull` can't run out of range.
    if (!all_digits(number) || number.size() < 3 || number.size() > 19) return "a bad event number";
    if (number.size() > 3 && number[0] == '0') return "an event number padded past three digits";
    marker.number = std::stoull(std::string(number));
    // Numbers start at 1 and go up by one, so a gap or a repeat is refused.
    if (marker.number != file.markers.size() + 1) return "event numbers out of order";
    std::string_view rest = event.substr(number_end);
    if (!rest.starts_with(columns)) return "bad event columns";
    rest.remove_prefix(columns.size());
    if (!rest.ends_with("  ")) return "an event without its two closing spaces";
    rest.remove_suffix(2);
    std::vector<std::string_view> codes;
    std::size_t from = 0;
    // Splits at single spaces: a doubled one gives an empty extra piece, and the count of four
    // fails.
    for (std::size_t i = 0; i <= rest.size(); ++i) {
      if (i == rest.size() || rest[i] == ' ') {
        codes.push_back(rest.substr(from, i - from));
        from = i + 1;
      }
    }
    if (codes.size() != 4) return "an event without four timecodes";
    std::array<EdlFrames, 4> frames{};
    for (std::size_t i = 0; i < 4; ++i) {
      const auto read = read_timecode(codes[i], timebase);
      if (!read) return "a bad timecode";
      frames[i] = *read;
    }
    if (frames[2] != frames[0] || frames[3] != frames[1]) return "record differs from source";
    if (frames[1] != frames[0] + 1) return "a marker of other than one frame";
    // This also keeps the subtraction in `within_half_frame` from going below zero, as long as
    // both use the same timebase.
    if (frames[0] < start_frame) return "a marker before 01:00:00:00";
    marker.in = frames[0];
    marker.out = frames[1];

    if (!comment_line.ends_with(" |D:1")) return "a comment line without |D:1";
    std::string_view body = comment_line.substr(0, comment_line.size() - 5);
    // Fields are taken off from the right. "Start |C:ResolveColorRed |M:Flag 01 |D:1" yields the
    // name "Flag 01", then the colour "Red", and leaves "Start" as the comment. A marker-like
    // piece further left stays in the comment, where its "|" is refused.
    const std::size_t m = body.rfind(" |M:");
    if (m == std::string_view::npos) return "a comment line without |M:";
    marker.name = std::string(body.substr(m + 4));
    body = body.substr(0, m);
    const std::size_t c = body.rfind(" |C:ResolveColor");
    if (c == std::string_view::npos) return "a comment line without |C:";
    marker.colour = std::string(body.substr(c + 16));
    marker.comment = std::string(body.substr(0, c));
    bool known = false;
    for (std::string_view colour : k_colours) known = known || colour == marker.colour;
    if (!known) return "an unknown colour";
    if (!plain_field(marker.name) || untrimmed(marker.name)) return "an unsafe name";
    if (!plain_field(marker.comment) || untrimmed(marker.comment)) return "an unsafe comment";
    file.markers.push_back(std::move(marker));
  }
  return file;
}

// Whether the marker's frame, read back as milliseconds at numerator/denominator frames per
// second, lies within half a frame of `at_ms`: |frame·1000·D − t·N| ≤ 500·D.
inline bool within_half_frame(const EdlMarker& marker, unsigned timebase, std::uint64_t at_ms,
                              std::uint64_t numerator, std::uint64_t denominator) {
  const EdlFrames frame = marker.in - static_cast<EdlFrames>(3600) * timebase;
  // Both sides are multiplied out, so nothing is rounded by a division. For 500 ms at 25/1, frame
  // 13 gives 13000 against 12500; the gap of 500 just passes, as it does for frame 12.
  const EdlFrames back = frame * 1000 * denominator;
  const EdlFrames asked = static_cast<EdlFrames>(at_ms) * numerator;
  // The frames are unsigned, so the smaller has to be taken from the larger.
  const EdlFrames gap = back > asked ? back - asked : asked - back;
  return gap <= static_cast<EdlFrames>(500) * denominator;
}

}  // namespace montaro::review::testing
