/*
 * Checks the range parser, the header filter and the content types through tables of inputs. The
 * accepted and refused spans are split in two: one table pairs ranges with file sizes and exact
 * results, the other lists malformed texts that must all be unsatisfiable. No file or connection
 * is used, since the functions work on text and numbers alone.
 */
#include "shell/detail/media_range.hpp"

#include <gtest/gtest.h>

namespace montaro::shell::detail {
namespace {

using SpanKind = MediaSpan::Kind;

// The bounds default to zero so that unsatisfiable rows can leave them out; they are not compared
// for those rows.
struct SpanCase {
  std::optional<std::string_view> range;
  std::uint64_t size;
  SpanKind kind;
  std::uint64_t first = 0;
  std::uint64_t last = 0;
};

// Sizes built from this go beyond 2 MiB, and one row uses 8 GiB, which would not fit in 32 bits.
constexpr std::uint64_t k_mib = 1024 * 1024;

// The rows cover the edges of each rule: the first byte past the end, a suffix equal to or longer
// than the file, an end before the start, and the largest 64-bit number on either side of the
// dash. That number is valid as an end, which is cut to 99, but not as a start.
TEST(MediaRange, SpansOfTheRangeRules) {
  const SpanCase cases[] = {
      // No header: the whole file, however large; the reply is streamed, not cut.
      {std::nullopt, 10 * k_mib, SpanKind::whole, 0, 10 * k_mib - 1},
      {std::nullopt, 8ull << 30, SpanKind::whole, 0, (8ull << 30) - 1},
      {std::nullopt, 0, SpanKind::unsatisfiable},
      {"bytes=0-", 0, SpanKind::unsatisfiable},
      {"bytes=0-", 100, SpanKind::part, 0, 99},
      {"bytes=50-10", 100, SpanKind::unsatisfiable},
      {"bytes=100-", 100, SpanKind::unsatisfiable},
      {"bytes=-30", 100, SpanKind::part, 70, 99},
      {"bytes=-500", 100, SpanKind::part, 0, 99},
      {"bytes=-100", 100, SpanKind::part, 0, 99},
      {"bytes=+5-9", 100, SpanKind::part, 5, 9},
      {"bytes=5-+9", 100, SpanKind::part, 5, 9},
      {"bytes=0005-0009", 100, SpanKind::part, 5, 9},
      {"bytes=99-99", 100, SpanKind::part, 99, 99},
      {"bytes=90-5000", 100, SpanKind::part, 90, 99},
      {" \tbytes=1-2\t ", 100, SpanKind::part, 1, 2},
      // A range past 2 MiB keeps its whole span.
      {"bytes=1000000-", 50 * k_mib, SpanKind::part, 1000000, 50 * k_mib - 1},
      {"bytes=1000000-99999999999", 50 * k_mib, SpanKind::part, 1000000, 50 * k_mib - 1},
      {"bytes=18446744073709551615-", 100, SpanKind::unsatisfiable},
      {"bytes=0-18446744073709551615", 100, SpanKind::part, 0, 99},
      // The empty suffix names no byte.
      {"bytes=-0", 100, SpanKind::unsatisfiable},
      {"bytes=-000", 100, SpanKind::unsatisfiable},
  };
  for (const auto& c : cases) {
    auto span = media_span(c.range, c.size);
    // Names the row in a failure message, with "(none)" standing for a missing header.
    auto label = std::string(c.range.value_or("(none)")) + " of " + std::to_string(c.size);
    EXPECT_EQ(span.kind, c.kind) << label;
    if (c.kind == SpanKind::unsatisfiable) continue;
    EXPECT_EQ(span.first, c.first) << label;
    EXPECT_EQ(span.last, c.last) << label;
  }
}

// Each text breaks the syntax in its own way: blanks inside, a unit in other letters, missing or
// doubled signs, several ranges, or a number one above the 64-bit limit. An empty header is
// malformed too, unlike an absent one, which means the whole file.
TEST(MediaRange, MalformedRangesAreUnsatisfiable) {
  for (std::string_view range : {
           "bytes=0-10,20-30",
           "bytes= 0-9",
           "bytes=0 -9",
           "bytes=0- 9",
           "Bytes=0-9",
           "BYTES=0-9",
           "items=0-9",
           "bytes =0-9",
           "bytes=",
           "bytes=-",
           "bytes=5",
           "bytes=+-5",
           "bytes=+",
           "bytes=1-+",
           "bytes=++1-2",
           "bytes=-+",
           "bytes=0x10-",
           "bytes=1.5-",
           "bytes=18446744073709551616-",
           "bytes=0-18446744073709551616",
           "bytes=-99999999999999999999",
           "bytes=1-2-3",
           "",
           "bytes=0-9,",
           "bytes=-1,-2",
       }) {
    // The file has 100 bytes, so the small numbers in these texts would fit and the refusal comes
    // from the form.
    EXPECT_EQ(media_span(range, 100).kind, SpanKind::unsatisfiable) << range;
  }
}

// An empty value passes the filter, as it holds no forbidden byte, and is left for media_span to
// refuse.
TEST(MediaRange, OnlyVisibleAsciiAndTabMakeAUsableHeader) {
  EXPECT_EQ(usable_range(std::nullopt), std::nullopt);
  EXPECT_EQ(usable_range("bytes=0-9"), std::optional<std::string_view>("bytes=0-9"));
  EXPECT_EQ(usable_range("bytes=0-9\t"), std::optional<std::string_view>("bytes=0-9\t"));
  EXPECT_EQ(usable_range(""), std::optional<std::string_view>(""));
  // The last text needs its length spelled out, because a view made from the literal alone would
  // stop at the zero byte. 0x7f is the first value above the accepted 126.
  for (std::string_view bad :
       {std::string_view("bytes=0-9\x7f"), std::string_view("bytes=\xc3\xa9"),
        std::string_view("bytes=0-9\r"), std::string_view("b\0", 2)}) {
    EXPECT_EQ(usable_range(bad), std::nullopt);
  }
}

TEST(MediaRange, ContentTypeByExtension) {
  struct TypeCase {
    std::string_view name;
    std::string_view type;
  };
  // Covers the known extensions in both cases, and names where a dot starts no extension: hidden
  // files, a dot in a folder's name, and a trailing dot. Only the text after the last dot counts,
  // so a.tar.webm is video.
  const TypeCase cases[] = {
      {"a.mp4", "video/mp4"},
      {"/clips/video.MP4", "video/mp4"},
      {"a.m4v", "video/mp4"},
      {"a.mov", "video/mp4"},
      {"a.webm", "video/webm"},
      {"a.mkv", "video/x-matroska"},
      {"a.m4a", "audio/mp4"},
      {"a.aac", "audio/mp4"},
      {"a.mp3", "audio/mpeg"},
      {"a.wav", "audio/wav"},
      {"a.ogg", "audio/ogg"},
      {"a.FLAC", "audio/flac"},
      {"sheet.jpg", "image/jpeg"},
      {"a.jpeg", "application/octet-stream"},
      {".mp4", "application/octet-stream"},
      {"/clips/.mp4", "application/octet-stream"},
      {"/clips.mp4/file", "application/octet-stream"},
      {"noextension", "application/octet-stream"},
      {".", "application/octet-stream"},
      {"..", "application/octet-stream"},
      {"a.", "application/octet-stream"},
      {"a.tar.webm", "video/webm"},
  };
  for (const auto& c : cases) EXPECT_EQ(media_content_type(c.name), c.type) << c.name;
}

}  // namespace
}  // namespace montaro::shell::detail
