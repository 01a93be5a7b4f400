#pragma once
// The groups of the account and people commands, registered together by add_people_commands.

#include "app/commands/detail/core_commands.hpp"
#include "app/people/people.hpp"

namespace montaro::people::detail {

using commands::Call;
using commands::Dispatcher;
using commands::detail::Services;

void add_email_invite_commands(Dispatcher& dispatcher, Services services);
void add_account_deletion_commands(Dispatcher& dispatcher, Services services);

// The re-announcement of this PC's shares after a name change, as a detached job on the blocking
// pool; nothing when this build has no shares hook.
Reannounce reannounce_later(core::App& app, const Services& services);

// Emits an event of these commands with no payload; a failure to emit is of no consequence.
void emit(core::AppState& state, std::string_view event);

// An invitation id from the page, reduced to its hexadecimal digits.
std::string hex_digits_only(std::string_view id);

}  // namespace montaro::people::detail
