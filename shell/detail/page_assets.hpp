#pragma once
// The embedded page: every file stored compressed in the program, served decompressed from
// memory, never written to disk.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "shell/window_config.hpp"

namespace montaro::shell {

struct PageAssetInfo {
  std::string_view path;
  std::size_t stored_size = 0;
  std::size_t served_size = 0;
};

std::vector<PageAssetInfo> page_asset_list();
// The decompressed bytes of a table path, or none when the table has no such path.
std::optional<std::string> page_asset_bytes(std::string_view path);
// By extension; unknown ones are "application/octet-stream".
std::string_view content_type_for(std::string_view path);
// The 'sha256-…' source of the document's module script; empty when the page has none.
std::string_view document_script_hash_source();

// What a host answers for a request of the app origin.
struct PageReply {
  int status = 200;
  std::string content_type;
  std::string body;
  std::string content_security_policy;  // set for documents only
};

// The reply for a page path ("/" is the document); paths outside the table are 404. A document's
// policy names `media_origin` as the GTK host's media source.
PageReply page_reply(Host host, std::string_view path, std::string_view media_origin = {});

}  // namespace montaro::shell
