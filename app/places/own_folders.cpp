#include "app/places/own_folders.hpp"

#include <algorithm>
#include <system_error>

#include "app/core/app_state.hpp"
#include "app/core/secrets.hpp"

namespace montaro::places {

namespace {

namespace fs = std::filesystem;

// Far more links than any real path takes; a loop ends here.
constexpr int k_max_links = 40;

std::optional<fs::path> resolve(const fs::path& path, int links) {
  if (!path.is_absolute()) return std::nullopt;
  const fs::path relative = path.relative_path();
  const std::vector<fs::path> parts(relative.begin(), relative.end());
  fs::path out = path.root_path();
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const fs::path& part = parts[i];
    if (part.empty() || part == ".") continue;
    // `out` holds no link, so its parent is the real one.
    if (part == "..") {
      out = out.parent_path();
      continue;
    }
    const fs::path next = out / part;
    std::error_code ec;
    const fs::file_status status = fs::symlink_status(next, ec);
    if (status.type() == fs::file_type::not_found) {
      // Not there yet: the rest is where it would be made. A ".." that climbs back out of
      // the missing part leads to folders that may exist, so those are looked at again.
      fs::path rest;
      for (std::size_t j = i; j < parts.size(); ++j) rest /= parts[j];
      rest = rest.lexically_normal();
      if (std::find(rest.begin(), rest.end(), fs::path("..")) == rest.end()) {
        return (out / rest).lexically_normal();
      }
      if (links >= k_max_links) return std::nullopt;
      return resolve(out / rest, links + 1);
    }
    if (ec) return std::nullopt;
    if (fs::is_symlink(status)) {
      if (links >= k_max_links) return std::nullopt;
      fs::path target = fs::read_symlink(next, ec);
      if (ec) return std::nullopt;
      fs::path rest = target.is_absolute() ? target : out / target;
      for (std::size_t j = i + 1; j < parts.size(); ++j) rest /= parts[j];
      return resolve(rest, links + 1);
    }
    out = next;
  }
  return out;
}

// Without a trailing "/", so "/a/b/" has the components of "/a/b".
fs::path without_trailing_separator(const fs::path& path) {
  const std::string& text = path.native();
  if (text.size() > 1 && text.back() == '/') return fs::path(text.substr(0, text.size() - 1));
  return path;
}

}  // namespace

std::vector<fs::path> own_folders(const core::AppState& state) {
  std::vector<fs::path> own{state.data_folder()};
  if (auto key_file = core::default_key_file()) own.push_back(key_file->parent_path());
  return own;
}

std::optional<fs::path> resolved_path(const fs::path& path) {
  auto out = resolve(path, 0);
  if (out) *out = without_trailing_separator(*out);
  return out;
}

bool overlaps_folder(const fs::path& folder, const fs::path& own) {
  const std::optional<fs::path> a = resolved_path(folder);
  const std::optional<fs::path> b = resolved_path(own);
  if (!a || !b) return true;
  // One is a leading run of the other's components: the same folder, inside or around it.
  auto [x, y] = std::mismatch(a->begin(), a->end(), b->begin(), b->end());
  return x == a->end() || y == b->end();
}

bool overlaps_own_folders(const core::AppState& state, const fs::path& folder) {
  const std::vector<fs::path> own = own_folders(state);
  return std::any_of(own.begin(), own.end(),
                     [&](const fs::path& one) { return overlaps_folder(folder, one); });
}

}  // namespace montaro::places
