#pragma once
// The review notes a person added, counted per clip while they save, and written as one activity
// entry when they save on another clip, open another clip, or close the review window.

#include <cstdint>
#include <optional>
#include <string>

namespace montaro::core {
class AppState;
}

namespace montaro::review {

// Writes what is pending as one activity entry, if anything is, and empties the record.
void log_review_activity(core::AppState& state);

// Adds `added` notes of the clip named `clip_name` to what is pending, writing the entry of
// another clip's notes first; `added` 0 counts nothing.
void count_review_activity(core::AppState& state, std::uint64_t added, const std::string& clip_name,
                           std::int64_t workspace, const std::optional<std::string>& project);

}  // namespace montaro::review
