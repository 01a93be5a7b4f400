#pragma once
// Short texts about shares: the folder name of a project folder's automatic share, a size in
// words for the activity sentence of a publish, and the name a shared folder goes by in entries
// that other members read.

#include <cstdint>
#include <string>
#include <string_view>

namespace montaro::core {
class AppState;
}

namespace montaro::shares {

// "Added by <the user's display name>".
std::string added_by_text(core::AppState& state);

// Decimal units as the page writes them: bytes as they are ("999 B"), then KB, MB, GB or TB with
// two decimals below 10 and one from 10 ("1.50 KB", "8.39 MB", "12.3 MB").
std::string size_text(std::uint64_t bytes);

// The folder's own name, the last part of its path ("Day 1 footage" of "/home/ann/Day 1 footage/"),
// with invalid UTF-8 replaced. Activity entries are published to the workspace, and where a
// folder lies on this PC is nobody else's business.
std::string folder_label(std::string_view folder);

}  // namespace montaro::shares
