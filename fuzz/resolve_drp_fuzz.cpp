// A .drp project file from another PC: any bytes, read, listed and rewritten with a small remap
// table. The three agree on an archive that doesn't read; a rewrite that is accepted reads back
// with the same parts, lists its media paths, and rewrites with an empty table to the same texts.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/resolve/drp_file.hpp"
#include "app/resolve/remap_table.hpp"
#include "fuzz/check.hpp"

namespace {

using namespace montaro::resolve;

// Small, so that inputs reach the limit; the rules don't change with its size.
constexpr std::uint64_t k_budget = 1 << 20;

const RemapTable& table() {
  static const RemapTable remap = [] {
    RemapTable t = trim_folder_list(
        {{"D:\\Footage", "E:\\Shared & <Co>\\Footage"}, {"C:\\", "/home/me/media"}, {"A", "B"}});
    t.files[path_key("D:\\Clips\\a.mov")] = "F:\\b.mov";
    return t;
  }();
  return remap;
}

template <class T>
std::string error_text(const montaro::base::Result<T>& result) {
  return result ? std::string() : result.error().full_text();
}

void check_copy(const std::vector<DrpEntry>& source, const DrpRewrite& rewrite) {
  auto copy = read_drp(rewrite.bytes, k_budget);
  FUZZ_CHECK(copy.ok());
  FUZZ_CHECK(copy->size() == source.size());
  for (std::size_t i = 0; i < source.size(); ++i) FUZZ_CHECK((*copy)[i].name == source[i].name);
  FUZZ_CHECK(drp_media_paths(rewrite.bytes, k_budget).ok());

  auto again = rewrite_drp(rewrite.bytes, RemapTable{}, k_budget);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(again->paths_rewritten == 0 && again->clips_rewritten == 0);
  auto texts = read_drp(again->bytes, k_budget);
  FUZZ_CHECK(texts.ok());
  FUZZ_CHECK(texts->size() == copy->size());
  for (std::size_t i = 0; i < copy->size(); ++i) {
    FUZZ_CHECK((*texts)[i].name == (*copy)[i].name);
    FUZZ_CHECK((*texts)[i].text == (*copy)[i].text);
    FUZZ_CHECK((*texts)[i].modified == (*copy)[i].modified);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const auto entries = read_drp(input, k_budget);
  const auto paths = drp_media_paths(input, k_budget);
  const auto rewrite = rewrite_drp(input, table(), k_budget);
  if (!entries) {
    FUZZ_CHECK(error_text(paths) == error_text(entries));
    FUZZ_CHECK(error_text(rewrite) == error_text(entries));
    return 0;
  }
  if (rewrite) check_copy(*entries, *rewrite);
  return 0;
}
