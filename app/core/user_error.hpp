#pragma once
// The failure reply of handlers that act for the signed-in user.

#include <string>

#include "base/error.hpp"

namespace montaro::core {

class AppState;

// error_text of the error; when the service signed this PC out, the local session is forgotten
// first (session_token deleted, "account-changed" emitted), ignoring failures of both.
std::string user_error(AppState& state, base::Error error);

// What a command answers for an error of the logic below it: user_error's text and nothing
// else, so the page sees the failure exactly as it always has (no code it might reword).
base::Error user_failure(AppState& state, base::Error error);

}  // namespace montaro::core
