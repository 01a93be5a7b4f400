#pragma once
// The words an access edit leaves in the activity log: what one save of a role or one override
// changed, bit by bit, so that each entry says what happened and an edit that changed nothing
// says nothing. Pure text; the commands add who and where.

#include <cstdint>
#include <optional>
#include <string>

#include "app/server/records.hpp"

namespace montaro::access {

// "View, Download" for the bits among the five that are set; "nothing" when none is.
std::string perm_names(std::uint32_t bits);

// The entry for a saved role: `before` is the role as it was, none for a new one. Empty when the
// save changed neither its name nor any of the five bits.
std::string role_change_text(const std::optional<server::PermRole>& before,
                             const server::PermRole& after);

// What an override's new bits change, per permission: "Download allowed, Upload inherited".
// `before` is the override the target had at that scope, none when it had none. Empty when no
// permission's state changes.
std::string override_change_words(const std::optional<server::Override>& before,
                                  std::uint32_t allow, std::uint32_t deny);

}  // namespace montaro::access
