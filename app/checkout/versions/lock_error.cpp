/*
 * Gives lock refusals their error domain and tells project ids from the places that have no
 * versions.
 */
#include "app/checkout/versions/lock_error.hpp"

namespace montaro::checkout {

const base::ErrorDomain& lock_domain() {
  // Listed in the order of LockError's values, not_a_project = 1 first.
  static const base::ErrorDomain domain(
      "lock", {"not_a_project", "held_by_other", "not_creator", "taken_meanwhile", "not_holder",
               "workspace_not_available", "copy_in_use"});
  return domain;
}

bool is_project_id(std::string_view project) { return !project.empty() && project != "artifacts"; }

base::Error not_a_project_error() {
  return base::Error("Versions belong to a project.", LockError::not_a_project);
}

}  // namespace montaro::checkout
