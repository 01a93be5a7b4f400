#pragma once
// Reading the link's secret settings (`obs_password`, `dock_token`): a value an older build kept
// in clear is protected in place on the first read, so it doesn't stay on disk in clear.

#include <optional>
#include <string>
#include <string_view>

#include "app/core/database.hpp"

namespace montaro::obs {

// The clear value; none when the key is absent, its value can't be unprotected or the database
// fails. A failed write-back leaves the clear value, to be tried again on the next read.
std::optional<std::string> read_stored_secret(core::Database& connection, std::string_view key);

}  // namespace montaro::obs
