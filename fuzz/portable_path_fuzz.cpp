// The places a project that leaves this PC is written with, and a media path rewritten by them:
// the answer is none, or a recorded pair's portable place, or something below one.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/resolve_files/portable_paths.hpp"
#include "fuzz/check.hpp"
#include "fuzz/tab_lines.hpp"

namespace {

using namespace montaro::resolve_files;

bool lies_under(std::string_view answer, std::string_view portable) {
  if (answer == portable) return true;
  return answer.starts_with(portable) && answer.size() > portable.size() &&
         answer[portable.size()] == '\\';
}

}  // namespace

// Lines of the input: "local<TAB>portable" makes a pair; the last line is the media path.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto lines =
      montaro::fuzz::tab_lines(std::string_view(reinterpret_cast<const char*>(data), size));
  std::vector<PlacePair> pairs;
  for (const auto& [local, portable] : lines.pairs) pairs.push_back({local, portable});
  const std::string_view asked = lines.last;
  const auto answer = portable_media_path(pairs, asked);
  if (!answer) return 0;
  bool held = false;
  for (const PlacePair& pair : pairs) held = held || lies_under(*answer, pair.portable);
  FUZZ_CHECK(held);
  return 0;
}
