#pragma once
// Reading one thumbnail file whole, never through a link.

#include <cstddef>
#include <optional>
#include <string>

namespace montaro::shares::detail {

// The regular file `name` in the folder open as `folder`, opened without following a link, when
// it holds no more than `limit` bytes; none otherwise. Blocking.
std::optional<std::string> read_thumb_file(int folder, const std::string& name, std::size_t limit);

}  // namespace montaro::shares::detail
