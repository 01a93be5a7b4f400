#pragma once
// What a command test reads back from one PC's own state: its device's id at the service and the
// security entries of its activity.

#include <string>

#include "app/core/app_state.hpp"
#include "app/keys/testing/test_pcs.hpp"
#include "tests/support/json_quoted.hpp"

namespace montaro::test {

inline std::string device(keys::test_pcs::Pc& pc) { return *pc.core.setting("server_device_id"); }

// The activity entries of kind security with exactly `text`, outside any workspace.
inline int security_rows(keys::test_pcs::Pc& pc, const std::string& text) {
  auto lock = pc.core.t.state->lock_database();
  return static_cast<int>(*lock->db.query_int(
      "SELECT COUNT(*) FROM activity WHERE kind = 'security' AND text = " + jq(text) +
      " AND workspace_id IS NULL"));
}

}  // namespace montaro::test
