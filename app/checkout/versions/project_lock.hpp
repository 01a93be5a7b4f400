#pragma once
// Who has a workspace project's Resolve project: the lock document "lock:<project>" as readers
// see it, the workspace as this user and PC see it, and the names shown for projects and people.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/checkout/versions/lock_body.hpp"
#include "app/server/records.hpp"
#include "base/error.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::checkout {

inline constexpr std::string_view k_lock_doc_prefix = "lock:";

// "lock:<project>".
std::string lock_doc_id(std::string_view project);

// A project's lock as found.
struct Lock {
  std::string email;        // of the member whose PC wrote it, else the body's
  std::string device_name;  // likewise
  std::int64_t since_ms = 0;
  std::optional<std::string> version;
  std::optional<std::string> returning;
  // Held by this user, on any of their PCs: decided on the writing PC's member alone, so a body
  // that names this user from a PC that is no member's never counts as this user's.
  bool mine = false;
};

// A workspace as this user and PC see it.
struct WorkspaceView {
  std::string name;
  std::vector<server::Doc> docs;  // bodies opened
  std::vector<server::Member> members;
  std::string my_email;  // empty when not known
  std::int64_t workspace = 0;
  std::int64_t my_device = -1;  // this PC's device id on the service; -1 when not known
};

// Blocks on three service requests: call it from a task. A failed request comes back as it
// failed, for the command to word; a workspace that isn't the user's is refused with
// places::k_workspace_not_yours.
base::Result<WorkspaceView> project_workspace_view(core::AppState& state, std::int64_t workspace);

// The first document "lock:<project>" of the view; none without one.
std::optional<Lock> find_lock(const WorkspaceView& view, std::string_view project);

// The project's name from its document, "Project" when that is missing or doesn't read.
std::string find_project_doc(const std::vector<server::Doc>& docs, std::string_view project);

// The member's name as stored when it is not blank, else a name made from the address.
std::string member_name(const std::vector<server::Member>& members, std::string_view email);

}  // namespace montaro::checkout
