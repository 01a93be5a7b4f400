/*
 * Reads link and share rows out of the database, compares folder paths as text and formats byte
 * counts. Both row readers step their query until no row is left and return at the first step or
 * column that fails, so a caller gets the full list or an error, never part of one.
 */
#include "app/shares/detail/interim_rows.hpp"

#include <cstdio>

#include "base/unicode.hpp"

namespace montaro::shares::detail {

base::Result<std::vector<std::pair<std::string, std::string>>> temporary_links(core::Database& connection) {
  auto query = connection.db.query("SELECT link, target FROM links WHERE temporary = 1");
  if (!query) return base::fail(std::move(query).error());
  std::vector<std::pair<std::string, std::string>> links;
  for (;;) {
    auto more = query->step();
    if (!more) return base::fail(std::move(more).error());
    if (!*more) return links;
    auto link = query->column_text(0);
    if (!link) return base::fail(std::move(link).error());
    auto target = query->column_text(1);
    if (!target) return base::fail(std::move(target).error());
    links.emplace_back(std::move(*link), std::move(*target));
  }
}

namespace {

// A text made only of separators becomes empty. Folder "/" still contains "/a" that way: the empty
// prefix matches and the character after it is "/".
std::string comparable(std::string_view text) {
  while (!text.empty() && (text.back() == '/' || text.back() == '\\')) text.remove_suffix(1);
  return base::lower_full(text);
}

}  // namespace

bool same_path(std::string_view path, std::string_view folder) {
  std::string p = comparable(path);
  std::string f = comparable(folder);
  if (p == f) return true;
  // The separator test keeps "/a/bc" out of "/a/b", where the next character is "c". The size test
  // comes first so that the index stays inside the text.
  return p.size() > f.size() && p.starts_with(f) && (p[f.size()] == '/' || p[f.size()] == '\\');
}

// For example 400 gives "0 KB", 1,500,000 gives "1.5 MB" and 2,340,000,000 gives "2.34 GB". The
// unit is chosen before rounding, so 999,999 reads "1000 KB".
std::string size_text(std::uint64_t bytes) {
  char text[64];
  const double count = static_cast<double>(bytes);
  if (bytes >= 1'000'000'000) {
    std::snprintf(text, sizeof text, "%.2f GB", count / 1e9);
  } else if (bytes < 1'000'000) {
    std::snprintf(text, sizeof text, "%.0f KB", count / 1000);
  } else {
    std::snprintf(text, sizeof text, "%.1f MB", count / 1e6);
  }
  return text;
}

}  // namespace montaro::shares::detail

namespace montaro::shares::detail {

base::Result<std::vector<StoredShare>> all_shares(core::Database& connection) {
  auto query = connection.db.query("SELECT id, folder, workspace_id, project FROM shares ORDER BY id");
  if (!query) return base::fail(std::move(query).error());
  std::vector<StoredShare> rows;
  for (;;) {
    auto more = query->step();
    if (!more) return base::fail(std::move(more).error());
    if (!*more) return rows;
    auto id = query->column_int(0);
    if (!id) return base::fail(std::move(id).error());
    auto folder = query->column_text(1);
    if (!folder) return base::fail(std::move(folder).error());
    // Workspace and project are read as optionals, so a row without them is still listed.
    auto workspace = query->column_optional_int(2);
    if (!workspace) return base::fail(std::move(workspace).error());
    auto project = query->column_optional_text(3);
    if (!project) return base::fail(std::move(project).error());
    rows.push_back({*id, std::move(*folder), *workspace, std::move(*project)});
  }
}

}  // namespace montaro::shares::detail
