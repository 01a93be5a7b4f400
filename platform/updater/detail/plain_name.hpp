#pragma once
// A name that can only stand for one entry of one folder: no folder part, nothing the shell or a
// reader of one line could split.

#include <string_view>

namespace montaro::platform::updater::detail {

// Not empty, not "." or "..", and no "/", "\", white space or control character.
bool is_plain_name(std::string_view name);

}  // namespace montaro::platform::updater::detail
