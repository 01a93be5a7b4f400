// A bookmarks file as the user's file manager left it, any bytes: putting our line in keeps every
// other line, taking it out again gives the bytes back when none of ours was there, and a second
// edit changes nothing.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/assets/explorer/bookmarks_line.hpp"
#include "fuzz/check.hpp"

namespace {

bool has_our_line(std::string_view text) {
  const std::string label = " " + std::string(montaro::assets::explorer::k_bookmark_label);
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    const std::string_view line = text.substr(at, end - at);
    const std::size_t space = line.find(' ');
    if (space != std::string_view::npos && line.substr(space) == label) return true;
    at = end + 1;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace montaro::assets::explorer;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<std::string> uri = file_uri("/home/ann/My Shows");

  const std::string on = bookmarks_with_line(text, uri).value_or(std::string(text));
  FUZZ_CHECK(on.find(*uri + " Montaro") != std::string::npos);
  FUZZ_CHECK(!bookmarks_with_line(on, uri));
  const std::string off = bookmarks_with_line(on, std::nullopt).value_or(on);
  FUZZ_CHECK(!has_our_line(off));
  FUZZ_CHECK(!bookmarks_with_line(off, std::nullopt));
  if (!has_our_line(text)) FUZZ_CHECK(off == text);
  FUZZ_CHECK(off.size() <= text.size());
  return 0;
}
