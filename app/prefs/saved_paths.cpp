/*
 * Finds drive paths in the decoded text of a saved config.user.xml. One pass runs from left to
 * right: a match is cut at the next quote, '<' or line feed, trimmed and kept if new, and the scan
 * goes on from the cut.
 */
#include "app/prefs/saved_paths.hpp"

#include <algorithm>
#include <string_view>

#include "base/base64.hpp"
#include "base/utf8.hpp"

namespace montaro::prefs {
namespace {

bool ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Reads up to text[i + 2], so the caller must keep i + 2 below the size, as the loop below does.
bool path_starts(std::string_view text, std::size_t i) {
  if (!ascii_letter(text[i]) || text[i + 1] != ':') return false;
  if (text[i + 2] != '\\' && text[i + 2] != '/') return false;
  return i == 0 || text[i - 1] == '"' || text[i - 1] == '\'' || text[i - 1] == '>';
}

}  // namespace

std::vector<std::string> saved_prefs_paths(const std::vector<BundleFile>& files) {
  std::vector<std::string> paths;
  const auto config = std::find_if(files.begin(), files.end(),
                                   [](const BundleFile& f) { return f.name == "config.user.xml"; });
  if (config == files.end()) return paths;
  const auto bytes = base::base64_decode(config->data_b64);
  if (!bytes) return paths;
  const std::string text = base::lossy_utf8(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()),
      base::Lossy::each_maximal_part);
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i + 2 < size) {
    if (!path_starts(text, i)) {
      ++i;
      continue;
    }
    // Without a closing character find_first_of gives npos, which min turns into the text's end.
    const std::size_t end = std::min(text.find_first_of("\"'<\n", i), size);
    const std::string candidate(base::trim_white_space(std::string_view(text).substr(i, end - i)));
    if (std::find(paths.begin(), paths.end(), candidate) == paths.end()) paths.push_back(candidate);
    i = end;
  }
  return paths;
}

}  // namespace montaro::prefs
