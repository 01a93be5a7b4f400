/*
 * Turns a share's announcement into JSON and back. Writing goes member by member, while reading
 * follows the json_record descriptions and then drops catalog items that fail catalog_item_ok. One
 * bad item therefore costs only itself, whereas text that can't be read as an announcement is an
 * error.
 */
#include "app/shares/announcement.hpp"

#include <algorithm>

#include "app/shares/detail/json_object.hpp"
#include "base/decimal.hpp"
#include "engine/blobs/catalog_check.hpp"

namespace montaro::shares {

namespace {

bool hex_digits(std::string_view text, std::size_t count) {
  if (text.size() != count) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

void keep_checked(std::vector<CatalogItem>& items) {
  std::erase_if(items, [](const CatalogItem& item) { return !catalog_item_ok(item); });
}

}  // namespace

// By hand, in the record's order: two members are left out at their defaults.
std::string write_share_announcement(const ShareAnnouncement& a) {
  json::Writer out;
  out.begin_object();
  auto member = [&out](std::string_view key, const auto& value) {
    out.key(key);
    json::write(out, value);
  };
  member("folder_name", a.folder_name);
  member("files", a.files);
  member("bytes", a.bytes);
  member("ticket", a.ticket);
  member("root", a.root);
  member("pending", a.pending);
  // Writes its own key, so it doesn't go through member; its place between pending and folder_path
  // is part of the order.
  write_catalog(out, a.catalog);
  member("folder_path", a.folder_path);
  member("project", a.project);
  member("thumbs_ticket", a.thumbs_ticket);
  if (!a.former_paths.empty()) member("former_paths", a.former_paths);
  if (a.project_folder) member("project_folder", true);
  out.end_object();
  return out.take();
}

const CatalogItem* find_catalog_item(const std::vector<CatalogItem>& catalog,
                                     std::string_view path) {
  // The result points into the caller's vector and lasts only as long as that vector stays alive
  // and unchanged.
  const auto found = std::find_if(catalog.begin(), catalog.end(),
                                  [&](const CatalogItem& i) { return i.path == path; });
  return found == catalog.end() ? nullptr : &*found;
}

base::Result<ShareAnnouncement> parse_share_announcement(std::string_view text) {
  auto read = detail::read_object<ShareAnnouncement>(text);
  if (!read) return base::fail(read.error().text());
  // The counts in files and bytes stay as the sender wrote them, so files can be larger than the
  // catalog's size afterwards.
  keep_checked(read->catalog);
  return std::move(read).value();
}

void write_catalog(json::Writer& out, const std::vector<CatalogItem>& items) {
  out.key("catalog");
  json::write(out, items);
}

base::Result<std::vector<CatalogItem>> parse_catalog(const json::Value& value) {
  auto read = json::read_value<std::vector<CatalogItem>>(value);
  if (!read) return base::fail(read.error().text());
  keep_checked(*read);
  return std::move(read).value();
}

bool catalog_item_ok(const CatalogItem& item) {
  // Only the SHA-256 may be missing; an empty BLAKE3 fails the length check.
  return engine::blobs::safe_relative_path(item.path) && hex_digits(item.blake3, 64) &&
         (item.sha256.empty() || hex_digits(item.sha256, 64));
}

std::vector<CatalogItem> catalog_of(const std::vector<engine::blobs::FileEntry>& files) {
  std::vector<CatalogItem> items;
  items.reserve(files.size());
  for (const engine::blobs::FileEntry& f : files) {
    // Filled by position in CatalogItem's order. Both hashes are strings, so swapping them would
    // still compile.
    items.push_back({f.path, f.size, f.blake3, f.modified_ms, f.sha256});
  }
  return items;
}

std::optional<std::int64_t> parse_i64(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return base::parse_decimal(*text);
}

}  // namespace montaro::shares
