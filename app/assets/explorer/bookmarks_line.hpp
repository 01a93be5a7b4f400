#pragma once
// The file manager's bookmarks text with Montaro's one line in it or out of it. The text is bytes
// (any encoding, any size, with or without a final line feed); only lines labelled "Montaro" are
// ours, and every other byte stays as it was.

#include <optional>
#include <string>
#include <string_view>

namespace montaro::assets::explorer {

inline constexpr std::string_view k_bookmark_label = "Montaro";

// "file://" and the path percent-encoded as GLib writes file URIs.
std::string file_uri(std::string_view path);

// With `uri`: the text holding exactly one line "<uri> Montaro", where our first line was or at
// the end; without: the text with none of ours. None when the text already is so.
std::optional<std::string> bookmarks_with_line(std::string_view text,
                                               const std::optional<std::string>& uri);

}  // namespace montaro::assets::explorer
