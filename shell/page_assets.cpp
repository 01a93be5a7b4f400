/*
 * Answers page requests from a table of Brotli-compressed assets built into the program.
 * page_reply() turns a path into a reply: page_asset_bytes() finds and decodes the asset, and
 * content_type_for() picks the type from the extension. Decoded bytes aren't cached, so each
 * request decodes again.
 */
#include "shell/detail/page_assets.hpp"

#include <brotli/decode.h>

#include <array>

#include "shell/detail/asset_table.hpp"

namespace montaro::shell {

namespace {

std::span<const detail::StoredAsset> table() { return {detail::k_assets, detail::k_asset_count}; }

// Keeps the dot, and ignores one that belongs to a directory: "/a/b.js" gives ".js", while
// "/a.b/c" gives an empty view.
std::string_view extension_of(std::string_view path) {
  auto slash = path.rfind('/');
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return {};
  return path.substr(dot);
}

}  // namespace

std::vector<PageAssetInfo> page_asset_list() {
  std::vector<PageAssetInfo> out;
  for (const auto& asset : table())
    out.push_back({asset.path, asset.stored.size(), asset.served_size});
  return out;
}

std::optional<std::string> page_asset_bytes(std::string_view path) {
  for (const auto& asset : table()) {
    if (asset.path != path) continue;
    std::string out(asset.served_size, '\0');
    // Goes in as the room available and comes back as the bytes written, so a stream shorter than
    // the table says is caught below.
    std::size_t size = out.size();
    auto result = BrotliDecoderDecompress(asset.stored.size(), asset.stored.data(), &size,
                                          reinterpret_cast<std::uint8_t*>(out.data()));
    // The table was made by our own build step; a stream that doesn't decode is a broken build.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || size != asset.served_size) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

std::string_view content_type_for(std::string_view path) {
  struct Type {
    std::string_view extension;
    std::string_view content_type;
  };
  static constexpr std::array k_types{
      Type{".html", "text/html; charset=utf-8"},
      Type{".js", "text/javascript; charset=utf-8"},
      Type{".css", "text/css; charset=utf-8"},
      Type{".jpg", "image/jpeg"},
      Type{".jpeg", "image/jpeg"},
      Type{".png", "image/png"},
      Type{".svg", "image/svg+xml"},
      Type{".ico", "image/x-icon"},
      Type{".json", "application/json"},
      Type{".woff2", "font/woff2"},
      Type{".webp", "image/webp"},
  };
  // The comparison is exact, so ".HTML" or a missing extension falls through to the general binary
  // type.
  auto extension = extension_of(path);
  for (const auto& type : k_types) {
    if (type.extension == extension) return type.content_type;
  }
  return "application/octet-stream";
}

std::string_view document_script_hash_source() { return detail::k_script_hash_source; }

// An asset that fails to decode gets the same 404 as an unknown path. Only .html replies carry a
// policy, and media_origin matters for nothing else.
PageReply page_reply(Host host, std::string_view path, std::string_view media_origin) {
  if (path.empty() || path == "/") path = "/index.html";
  auto bytes = page_asset_bytes(path);
  if (!bytes) return {404, "text/plain; charset=utf-8", "Not found", {}};
  PageReply reply{200, std::string(content_type_for(path)), std::move(*bytes), {}};
  if (extension_of(path) == ".html") {
    reply.content_security_policy =
        content_security_policy(host, document_script_hash_source(), media_origin);
  }
  return reply;
}

}  // namespace montaro::shell
