/*
 * An LRU cache: a list holds the entries by recency and a map finds them by key. Lookups and
 * inserts move an entry to the front, and overflow drops the back, all under one mutex.
 */
#include "app/core/picture_cache.hpp"

namespace montaro::core {

std::optional<std::string> PictureCache::find(server::UserId person, const std::string& tag) {
  std::lock_guard held(mutex_);
  auto found = index_.find(Key{person.value, tag});
  if (found == index_.end()) return std::nullopt;
  // Splicing relinks the node, so the iterators held in the index stay valid.
  recent_.splice(recent_.begin(), recent_, found->second);
  return found->second->data_url;
}

void PictureCache::insert(server::UserId person, const std::string& tag, std::string data_url) {
  std::lock_guard held(mutex_);
  Key key{person.value, tag};
  if (auto found = index_.find(key); found != index_.end()) {
    found->second->data_url = std::move(data_url);
    recent_.splice(recent_.begin(), recent_, found->second);
    return;
  }
  recent_.push_front(Entry{key, std::move(data_url)});
  index_.emplace(std::move(key), recent_.begin());
  if (recent_.size() > k_capacity) {
    // The index goes first: its key is read from the entry about to be popped.
    index_.erase(recent_.back().key);
    recent_.pop_back();
  }
}

std::size_t PictureCache::size() {
  std::lock_guard held(mutex_);
  return recent_.size();
}

}  // namespace montaro::core
