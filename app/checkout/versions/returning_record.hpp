#pragma once
// The returning record: a settings row of the PC that sent a project's version while handing it
// back, kept until that version is listed for everyone or the same user takes the project again
// here. Key "returning:<workspace>:<project>", value "<digest, lower case>|<version file name>".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/checkout/versions/returning_row.hpp"
#include "base/error.hpp"

namespace montaro::core {
class AppState;
}

namespace montaro::checkout {

// The rest takes the database lock for one statement: call them from the blocking pool.

// This PC's record of the project; none when there is none. A failed read is an error rather
// than none: taken for none, it would free a project whose version hasn't reached the others.
base::Result<std::optional<ReturningRecord>> read_returning(core::AppState& state,
                                                            std::int64_t workspace,
                                                            std::string_view project);
// Writes the record, replacing an earlier one.
base::Status set_returning(core::AppState& state, std::int64_t workspace, std::string_view project,
                           std::string_view file_name, std::string_view digest);
// Deleting a record that isn't there succeeds.
base::Status clear_returning(core::AppState& state, std::int64_t workspace,
                             std::string_view project);

}  // namespace montaro::checkout
