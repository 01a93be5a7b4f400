#pragma once
// A request's path as the log may show it: the secret segment after "/t/" never appears.

#include <string>
#include <string_view>

namespace montaro::dock {

// `target` with the segment after the first "/t/" (up to the next "/", "?" or the end) shown as
// "…", quoted so that nothing in it breaks the line.
std::string logged_dock_path(std::string_view target);

}  // namespace montaro::dock
