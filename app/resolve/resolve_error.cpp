/*
 * Builds, on first use, the one error domain behind make_error_code; its words stand in the order
 * of ResolveError's values.
 */
#include "app/resolve/resolve_error.hpp"

namespace montaro::resolve {

const base::ErrorDomain& resolve_domain() {
  static const base::ErrorDomain domain("resolve",
                                        {"running", "already_installed", "project_held"});
  return domain;
}

}  // namespace montaro::resolve
