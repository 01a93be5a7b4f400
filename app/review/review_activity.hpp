#pragma once
// The review notes a person added, counted per clip while they save, and written as one activity
// entry when they save on another clip, open another clip, or close the review window.

namespace montaro::core {
class AppState;
}

namespace montaro::review {

// Writes what is pending as one activity entry, if anything is, and empties the record.
void log_review_activity(core::AppState& state);

}  // namespace montaro::review
