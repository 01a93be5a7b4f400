/*
 * Gives the workspace errors one shared domain, built on the first call.
 */
#include "app/workspace/workspace_error.hpp"

namespace montaro::workspace {

const base::ErrorDomain& workspace_domain() {
  static const base::ErrorDomain domain("workspace", {"not_available", "not_creator"});
  return domain;
}

}  // namespace montaro::workspace
