#pragma once
// The `thumb` URL scheme: the page loads a thumbnail from the cache by the hash of the file it
// shows ("/" and 64 hexadecimal digits).

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace montaro::shares {

struct ThumbReply {
  int status = 404;
  std::vector<std::pair<std::string, std::string>> headers;  // none with a 404
  std::string body;
};

// 200 with the PNG, "Content-Type" "image/png" and "Cache-Control" "max-age=86400"; 404 with an
// empty body for a path that is not a hash (the file system is not touched then) or a thumbnail
// that is not in the cache, is not a regular file or stands there as a link. Blocking: one small
// read.
ThumbReply serve_thumb(const std::filesystem::path& data_folder, std::string_view path);

}  // namespace montaro::shares
