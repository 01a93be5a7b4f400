#include "service/detail/path.hpp"

#include "base/percent.hpp"

namespace montaro::service::detail {

std::optional<std::vector<std::string>> path_segments(std::string_view target) {
  std::string_view path = target.substr(0, target.find_first_of("?#"));
  if (path.empty() || path.front() != '/') return std::nullopt;
  std::vector<std::string> segments;
  std::size_t start = 1;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    auto segment = base::percent_decode(path.substr(start, end - start));
    // A NUL would end the text early for whatever reads the segment as a C string.
    if (!segment || segment->find('\0') != std::string::npos) return std::nullopt;
    segments.push_back(std::move(*segment));
    start = end + 1;
  }
  return segments;
}

}  // namespace montaro::service::detail
