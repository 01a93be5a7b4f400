/*
 * Keeps a short queue of files under random ids, with one lock guarding the queue and the URL
 * base. Registering reduces a path to a comparison key and reuses the id of an equal one; looking
 * up goes the other way, from id to the path as first registered.
 */
#include "app/media/media_registry.hpp"

#include <deque>
#include <mutex>
#include <utility>

#include "platform/platform.hpp"

namespace montaro::media {
namespace {

struct Entry {
  std::string id;
  std::string key;  // the path as compared
  std::filesystem::path path;
};

struct Registry {
  std::mutex mutex;
  std::deque<Entry> entries;  // oldest first
  std::string base;
};

Registry& registry() {
  static Registry held;
  return held;
}

// The path's components joined by single "/", without "." components: two spellings of one
// path compare equal, and nothing is resolved against the disk.
std::string path_key(const std::string& text) {
  // "//clips/./day 1/a.mov/" becomes "/clips/day 1/a.mov". A ".." stays as it is, since dropping
  // it could name another file where links are involved.
  std::string key;
  if (!text.empty() && text.front() == '/') key = "/";
  std::size_t at = 0;
  // When `at` equals the size, one last empty part is skipped and `at` moves past the end, which
  // stops the loop.
  while (at <= text.size()) {
    std::size_t end = text.find('/', at);
    if (end == std::string::npos) end = text.size();
    const std::string_view part(text.data() + at, end - at);
    if (!part.empty() && part != ".") {
      if (!key.empty() && key.back() != '/') key += '/';
      key += part;
    }
    at = end + 1;
  }
  return key;
}

}  // namespace

std::string register_media_url(const std::filesystem::path& path) {
  std::string key = path_key(path.string());
  Registry& held = registry();
  // Held from the search to the insertion, so two threads registering one path can't give it two
  // ids.
  std::lock_guard lock(held.mutex);
  for (const Entry& entry : held.entries) {
    if (entry.key == key) return entry.id;
  }
  std::string id = platform::random_hex(16);
  held.entries.push_back({id, std::move(key), path});
  while (held.entries.size() > k_media_registry_size) held.entries.pop_front();
  return id;
}

std::optional<std::filesystem::path> media_path_for(std::string_view id) {
  Registry& held = registry();
  std::lock_guard lock(held.mutex);
  for (const Entry& entry : held.entries) {
    if (entry.id == id) return entry.path;
  }
  return std::nullopt;
}

void set_media_url_base(std::string base) {
  Registry& held = registry();
  std::lock_guard lock(held.mutex);
  held.base = std::move(base);
}

std::string media_url(std::string_view id) {
  Registry& held = registry();
  std::lock_guard lock(held.mutex);
  return held.base + std::string(id);
}

}  // namespace montaro::media
