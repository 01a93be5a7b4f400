#pragma once
// Splitting a request target into its percent-decoded path segments.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace montaro::service::detail {

// "/v1/me/devices/4%2F2/signout?x" gives {"v1", "me", "devices", "4/2", "signout"}: segments are
// decoded after splitting, so an encoded "/" stays inside its segment. None when the target is not
// an absolute path or holds a bad escape or an encoded NUL.
std::optional<std::vector<std::string>> path_segments(std::string_view target);

}  // namespace montaro::service::detail
