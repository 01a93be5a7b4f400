#include "engine/blobs/catalog_check.hpp"

#include <fmt/format.h>

#include "base/debug_quote.hpp"
#include "base/try.hpp"
#include "base/unicode.hpp"
#include "base/utf8.hpp"

namespace montaro::engine::blobs {

base::Result<std::map<std::string, std::string>> parse_manifest(std::string_view text) {
  std::map<std::string, std::string> out;
  std::size_t number = 0;
  for (std::size_t start = 0; start < text.size();) {
    ++number;
    auto end = text.find('\n', start);
    std::string_view line = text.substr(start, end == std::string_view::npos ? end : end - start);
    start = end == std::string_view::npos ? text.size() : end + 1;
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (base::trim_white_space(line).empty()) continue;
    auto sep = line.find("  ");
    if (sep == std::string_view::npos)
      return base::fail(
          fmt::format("manifest line {} is malformed: {}", number, base::debug_quoted(line)));
    if (sep != 64)
      return base::fail(
          fmt::format("manifest line {} has a bad hash: {}", number, base::debug_quoted(line)));
    out.insert_or_assign(std::string(line.substr(66)), base::lower_full(line.substr(0, 64)));
  }
  return out;
}

namespace {

bool reserved_stem(std::string_view component) {
  std::string_view stem = component.substr(0, component.find('.'));
  std::u32string wide = base::to_utf32(stem);
  while (!wide.empty() && base::is_white_space(wide.back())) wide.pop_back();
  std::string upper;
  for (char32_t c : wide) upper += base::upper_full(c);
  for (std::string_view name : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (upper == name) return true;
  if (upper.starts_with("COM") || upper.starts_with("LPT")) {
    std::string_view tail = std::string_view(upper).substr(3);
    if (tail.size() == 1 && tail[0] >= '0' && tail[0] <= '9') return true;
    for (std::string_view sup : {"\u00B9", "\u00B2", "\u00B3"})
      if (tail == sup) return true;
  }
  return false;
}

bool unsafe_component(std::string_view component) {
  if (component.empty() || component.ends_with(' ') || component.ends_with('.')) return true;
  for (char32_t c : base::to_utf32(component)) {
    if (c < 32 || (c >= 127 && c <= 159)) return true;
    if (std::u32string_view(U"<>:\"\\|?*").find(c) != std::u32string_view::npos) return true;
  }
  return reserved_stem(component);
}

}  // namespace

bool safe_relative_path(std::string_view path) {
  if (path.empty()) return false;
  for (std::size_t start = 0;;) {
    auto slash = path.find('/', start);
    if (unsafe_component(
            path.substr(start, slash == std::string_view::npos ? slash : slash - start)))
      return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

base::Result<std::vector<CatalogEntry>> parse_catalog(std::string_view text) {
  auto read = json::read_text<std::vector<CatalogEntry>>(text);
  if (!read) return base::fail(read.error().text());
  return std::move(*read);
}

base::Result<ShareCatalog> check_share_catalog(
    std::vector<CollectionMember> entries,
    const std::function<base::Result<std::string>(const Hash&)>& read) {
  if (entries.empty()) return base::fail("empty share");
  if (entries.size() == 1) return base::fail("share has no manifest");
  if (entries[0].name != catalog_name || entries[1].name != manifest_name)
    return base::fail("not a Montaro share");
  MONTARO_TRY(auto catalog_bytes, read(entries[0].hash));
  MONTARO_TRY(auto catalog, parse_catalog(catalog_bytes));
  MONTARO_TRY(auto manifest_bytes, read(entries[1].hash));
  if (!base::valid_utf8(manifest_bytes)) return base::fail("stream did not contain valid UTF-8");
  MONTARO_TRY(auto manifest, parse_manifest(manifest_bytes));
  for (const auto& e : catalog)
    if (!safe_relative_path(e.path))
      return base::fail(fmt::format(
          "the other PC lists a file with an unsafe name ({}), so nothing was downloaded",
          base::debug_quoted(e.path)));
  return ShareCatalog{std::move(entries), std::move(catalog), std::move(manifest)};
}

base::Result<ShareCatalog> read_stored_catalog(BlobStore& store, const Hash& root) {
  MONTARO_TRY(auto entries, store.load_collection(root));
  return check_share_catalog(std::move(entries), [&](const Hash& h) { return store.read(h); });
}

}  // namespace montaro::engine::blobs
