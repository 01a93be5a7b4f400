#pragma once
// Short texts about shares: the folder name of a project folder's automatic share, and a size in
// words for the activity sentence of a publish.

#include <cstdint>
#include <string>

namespace montaro::core {
class AppState;
}

namespace montaro::shares {

// "Added by <the user's display name>".
std::string added_by_text(core::AppState& state);

// Decimal units: "999 KB" below a million bytes (no decimals), "1.5 MB" below a billion (one),
// else "1.50 GB" (two).
std::string size_text(std::uint64_t bytes);

}  // namespace montaro::shares
