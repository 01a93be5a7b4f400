#include "app/shares/thumb_serve.hpp"

#include "app/shares/detail/thumb_read.hpp"
#include "app/shares/thumb_folders.hpp"
#include "app/shares/thumb_names.hpp"
#include "base/beneath.hpp"

namespace montaro::shares {

namespace {

// Far above any thumbnail this program makes; a larger file is not one of them.
constexpr std::size_t k_served_limit = 8 * 1024 * 1024;

}  // namespace

ThumbReply serve_thumb(const std::filesystem::path& data_folder, std::string_view path) {
  ThumbReply reply;
  auto hash = thumb_hash_of_path(path);
  if (!hash) return reply;
  auto cache = base::open_folder(thumb_cache_folder(data_folder));
  if (!cache) return reply;
  auto bytes = detail::read_thumb_file(cache->get(), thumb_name(*hash), k_served_limit);
  if (!bytes) return reply;
  reply.status = 200;
  reply.headers = {{"Content-Type", "image/png"}, {"Cache-Control", "max-age=86400"}};
  reply.body = std::move(*bytes);
  return reply;
}

}  // namespace montaro::shares
