#pragma once
// Why taking or handing back a project was refused, as callers test it; the error's text is the
// sentence the page shows.

#include <string_view>
#include <system_error>

#include "base/error.hpp"
#include "base/error_domain.hpp"

namespace montaro::checkout {

enum class LockError {
  not_a_project = 1,  // the place is the library or the artifacts, which have no versions
  held_by_other,      // another person holds the project and no take-over was asked for
  not_creator,        // a take-over, asked by someone who didn't create the workspace
  taken_meanwhile,    // another person's PC wrote the lock between this PC's look and its write
  not_holder,         // handing back another person's project, by someone who isn't the creator
  workspace_not_available,  // the workspace is not among this user's (left, removed, never joined)
  copy_in_use,  // a check-in found the library copy open, or written while it was copied
};

const base::ErrorDomain& lock_domain();

// The library ("") and the artifacts are places, not projects: they have no lock and no versions.
bool is_project_id(std::string_view project);
// "Versions belong to a project.", coded not_a_project.
base::Error not_a_project_error();
inline std::error_code make_error_code(LockError e) { return {static_cast<int>(e), lock_domain()}; }

}  // namespace montaro::checkout

template <>
struct std::is_error_code_enum<montaro::checkout::LockError> : std::true_type {};
