#pragma once
// The byte span a media request asks for, and the content type of a media file. Pure: nothing
// here touches a file, so tests and a fuzzer drive it from text alone.

#include <cstdint>
#include <optional>
#include <string_view>

namespace montaro::shell::detail {

struct MediaSpan {
  enum class Kind {
    whole,          // no usable Range header: 200 with every byte
    part,           // 206 with [first, last]
    unsatisfiable,  // 416, "bytes */size"
  } kind = Kind::whole;
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive; meaningless for unsatisfiable
};

// A Range header's value as the media route reads it: none when absent, or when any byte is
// outside visible ASCII and tab (such a header counts as not sent).
std::optional<std::string_view> usable_range(std::optional<std::string_view> header);

// The span of a file of `size` bytes for a usable Range value (none: the whole file). One
// "bytes=" range only; an empty file, a malformed, repeated or past-the-end range, and the empty
// suffix "bytes=-0" are unsatisfiable. The span is never cut: the reply is streamed.
MediaSpan media_span(std::optional<std::string_view> range, std::uint64_t size);

// By the file name's extension, lower-cased; "application/octet-stream" for any other or none.
std::string_view media_content_type(std::string_view file_name);

}  // namespace montaro::shell::detail
