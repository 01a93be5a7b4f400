#pragma once
// An input read as lines of "left<TAB>right" pairs followed by one last line, the way the path
// table targets take theirs: lines without a tab are skipped.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace montaro::fuzz {

struct TabLines {
  std::vector<std::pair<std::string, std::string>> pairs;
  std::string_view last;  // after the last newline
};

inline TabLines tab_lines(std::string_view input) {
  TabLines out;
  for (std::size_t end = input.find('\n'); end != std::string_view::npos; end = input.find('\n')) {
    const std::string_view line = input.substr(0, end);
    input.remove_prefix(end + 1);
    const std::size_t tab = line.find('\t');
    if (tab != std::string_view::npos)
      out.pairs.emplace_back(line.substr(0, tab), line.substr(tab + 1));
  }
  out.last = input;
  return out;
}

}  // namespace montaro::fuzz
