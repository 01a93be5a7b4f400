/*
 * Reads a fault rule from one line of text and compares requests with it segment by segment.
 */
#include "service/request_fault.hpp"

#include <charconv>

#include "service/detail/path.hpp"

namespace montaro::service {

std::optional<RequestFault> RequestFault::parse(std::string_view text) {
  // In "DELETE /v1/x 500" the spaces are at 6 and 12, so the path is the five characters between.
  // A single space makes both positions equal and is refused.
  const auto first = text.find(' ');
  const auto last = text.rfind(' ');
  if (first == std::string_view::npos || first == last) return std::nullopt;
  RequestFault fault;
  fault.method = std::string(text.substr(0, first));
  auto segments = detail::path_segments(text.substr(first + 1, last - first - 1));
  if (fault.method.empty() || !segments || segments->empty()) return std::nullopt;
  fault.segments = std::move(*segments);
  const std::string_view status = text.substr(last + 1);
  auto [end, error] = std::from_chars(status.data(), status.data() + status.size(), fault.status);
  // The number must use up all the text: "5x0" stops at the x and is refused.
  if (error != std::errc() || end != status.data() + status.size() || fault.status < 400 ||
      fault.status > 599) {
    return std::nullopt;
  }
  return fault;
}

bool RequestFault::matches(const detail::Request& request) const {
  if (request.method != method || request.segments.size() != segments.size()) return false;
  for (std::size_t i = 0; i < segments.size(); ++i) {
    if (segments[i] != "*" && segments[i] != request.segments[i]) return false;
  }
  return true;
}

}  // namespace montaro::service
