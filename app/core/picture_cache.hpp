#pragma once
// The people's pictures by person and the service's picture tag, as data URLs. It keeps the most
// recently used entries, so a long-running program does not grow without end. One per
// application (app_services.hpp).

#include <cstddef>
#include <cstdint>
#include <list>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "app/server/ids.hpp"

namespace montaro::core {

class PictureCache {
 public:
  static constexpr std::size_t k_capacity = 256;

  std::optional<std::string> find(server::UserId person, const std::string& tag);
  // Replaces an entry under the same key.
  void insert(server::UserId person, const std::string& tag, std::string data_url);
  std::size_t size();

 private:
  using Key = std::pair<std::int64_t, std::string>;
  struct Entry {
    Key key;
    std::string data_url;
  };
  std::mutex mutex_;
  std::list<Entry> recent_;  // most recently used first
  std::map<Key, std::list<Entry>::iterator> index_;
};

}  // namespace montaro::core
