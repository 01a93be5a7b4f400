#pragma once
// Refusals that DaVinci Resolve causes, as the page tells them apart; the texts are the callers'.

#include <system_error>

#include "base/error.hpp"
#include "base/error_domain.hpp"

namespace montaro::resolve {

enum class ResolveError {
  running = 1,        // Resolve runs, and the step would change what it may be using
  already_installed,  // the file to install is in Resolve's folder already (install is to come)
  project_held,       // another member has the project checked out; opening it only to look works
};

const base::ErrorDomain& resolve_domain();
inline std::error_code make_error_code(ResolveError e) { return {static_cast<int>(e), resolve_domain()}; }

}  // namespace montaro::resolve

template <>
struct std::is_error_code_enum<montaro::resolve::ResolveError> : std::true_type {};
