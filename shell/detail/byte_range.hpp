#pragma once
// Single byte ranges of the `thumb` scheme (206 replies); media stream theirs (media_reply.hpp).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "shell/shell.hpp"

namespace montaro::shell::detail {

struct ByteRange {
  std::uint64_t first = 0;
  std::uint64_t last = 0;  // inclusive
};

struct RangeRequest {
  enum class Kind { whole, part, unsatisfiable } kind = Kind::whole;
  ByteRange range;
};

// A "Range" header against a resource of `size` bytes. Headers that are not a single
// "bytes=" range ask for the whole resource, as a server may treat them.
RangeRequest parse_byte_range(std::string_view header, std::uint64_t size);

struct SchemeReply {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// The reply for a scheme request: 404 without a resource, 416 for a range past its end, 206 for
// a range, else 200; every success says it accepts ranges.
SchemeReply scheme_reply(const std::optional<SchemeResource>& resource,
                         std::string_view range_header);

}  // namespace montaro::shell::detail
