#pragma once
// How much of another PC's holdings, ask or answer document is read. Bodies come from other
// members' PCs, so their size is checked on the text, before a value tree is built: the tree
// costs about 160 bytes per value, and a body of small values would otherwise make hundreds of
// times its own size.

#include <cstddef>
#include <string_view>

#include "base/error.hpp"

namespace montaro::storage {

// Longer bodies are refused unread (the service unpacks at most 64 MiB).
inline constexpr std::size_t k_max_doc_bytes = 32 * 1024 * 1024;
// At most this many JSON values per body: with the 32 MiB, some 100 MB of memory while reading.
inline constexpr std::size_t k_max_doc_values = 600'000;

// Files of one ask, and pairs of one answer (an answer confirms asked files only).
inline constexpr std::size_t k_max_ask_items = 100'000;
// Shared folders of one holdings document, and the paths of all its incomplete copies together.
inline constexpr std::size_t k_max_holdings_folders = 10'000;
inline constexpr std::size_t k_max_holdings_paths = 500'000;

// Fails with StorageDocError::too_large when the body is longer than k_max_doc_bytes or could
// hold more than k_max_doc_values values; one pass over the text, no allocation.
base::Status check_doc_bounds(std::string_view body);

}  // namespace montaro::storage
