// A share's catalog and manifest as another PC sends them, and the path check every received
// name passes: a catalog that is accepted names only paths that stay inside the share's folder,
// and a catalog that reads writes back to JSON that reads as the same entries.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine/blobs/catalog_check.hpp"
#include "engine/blobs/collection.hpp"
#include "fuzz/check.hpp"

namespace {

using namespace montaro::engine::blobs;

// The path joined to a folder stays strictly inside it, whatever the components are.
void check_inside(std::string_view path) {
  const std::filesystem::path root = "/share/root";
  const auto joined = (root / std::filesystem::path(path)).lexically_normal();
  const auto relative = joined.lexically_relative(root);
  FUZZ_CHECK(!relative.empty());
  FUZZ_CHECK(*relative.begin() != "..");
  FUZZ_CHECK(*relative.begin() != ".");
  FUZZ_CHECK(!std::filesystem::path(path).is_absolute());
  FUZZ_CHECK(path.find('\\') == std::string_view::npos);
}

}  // namespace

// The catalog text, then a NUL and the manifest text.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t split = input.find('\0');
  const std::string_view catalog_text = input.substr(0, split);
  const std::string_view manifest_text =
      split == std::string_view::npos ? std::string_view() : input.substr(split + 1);

  if (safe_relative_path(catalog_text)) check_inside(catalog_text);

  if (auto manifest = parse_manifest(manifest_text)) {
    for (const auto& [path, digest] : *manifest) FUZZ_CHECK(!digest.empty());
  }

  if (auto catalog = parse_catalog(catalog_text)) {
    auto written = catalog_json(*catalog);
    FUZZ_CHECK(written.ok());
    auto again = parse_catalog(*written);
    FUZZ_CHECK(again.ok());
    FUZZ_CHECK(*again == *catalog);
  }

  // The whole check, as a fetch runs it on the first two members of a collection.
  const Hash catalog_hash = blake3_of(catalog_text);
  const Hash manifest_hash = blake3_of(manifest_text);
  std::vector<CollectionMember> entries{{std::string(catalog_name), catalog_hash},
                                                       {std::string(manifest_name), manifest_hash}};
  auto checked = check_share_catalog(
      std::move(entries), [&](const Hash& h) -> montaro::base::Result<std::string> {
        return std::string(h == catalog_hash ? catalog_text : manifest_text);
      });
  if (checked) {
    for (const auto& entry : checked->catalog) {
      FUZZ_CHECK(safe_relative_path(entry.path));
      check_inside(entry.path);
    }
  }
  return 0;
}
