#pragma once
// Taking a person out of a workspace, reserved to its creator. Before the service drops the
// person, this PC records them as a holder of the current workspace key, so the key upkeep that
// it wakes afterwards starts a new epoch they never see. Blocks on service requests: run it in
// task commands. A failed request comes back as it failed, for the command to word
// (core::user_error).

#include <cstdint>
#include <string>
#include <string_view>

#include "app/core/app.hpp"
#include "base/result.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::workspace {

inline constexpr std::string_view k_not_creator_remove =
    "Only the workspace's creator can remove people.";
// Without the key state this PC can't tell whether the person holds the current key; removing
// them anyway could leave them able to read what is written next.
inline constexpr std::string_view k_keys_unknown =
    "Nobody was removed: Montaro couldn't check who holds this workspace's key.";

// The name the activity entry gives a person: the address before its first at sign.
std::string_view person_name(std::string_view email);

base::Status remove_member(core::App& app, core::AppState& state, std::int64_t workspace,
                           std::int64_t user);

}  // namespace montaro::workspace
