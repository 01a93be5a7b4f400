#pragma once
// Outcomes that the command layer itself decides and the page tells apart; the texts are the
// commands' own.

#include <system_error>

#include "base/error.hpp"
#include "base/error_domain.hpp"

namespace montaro::commands {

enum class CommandError {
  not_built = 1,     // the command's part of the program is not in this version
  invite_not_valid,  // the service knows no open invite by the code given
};

const base::ErrorDomain& command_domain();
inline std::error_code make_error_code(CommandError e) { return {static_cast<int>(e), command_domain()}; }

}  // namespace montaro::commands

template <>
struct std::is_error_code_enum<montaro::commands::CommandError> : std::true_type {};
