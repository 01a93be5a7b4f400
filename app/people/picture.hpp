#pragma once
// People's pictures as the page shows them: data URLs made only from what is safe to show.

#include <optional>
#include <string>
#include <string_view>

#include "app/server/records.hpp"

namespace montaro::people {

// A picture from the service or another user as a data URL, only when its type is one of the
// picture types the page shows and its data is strict base64; anything else is no picture.
std::optional<std::string> picture_data_url(const server::Avatar& avatar);

// True for canonical base64 of the standard alphabet with its padding, nothing else.
bool strict_base64(std::string_view text);

}  // namespace montaro::people
