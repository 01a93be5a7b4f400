#pragma once
// Where a note or card about to be deleted lives, for the Notes check that comes first.

#include <span>
#include <string>
#include <string_view>

#include "app/server/records.hpp"

namespace montaro::review {

// The whole workspace: the place checked when the document can't be placed.
inline constexpr std::string_view k_whole_workspace_scope = "ws";

// The scope the service keeps with the first document of that id, which holds even when this PC
// can't open its body. A document not listed, or kept without a scope, might lie anywhere, so
// only a right over the whole workspace covers it.
std::string stored_item_scope(std::span<const server::Doc> docs, std::string_view id);

}  // namespace montaro::review
