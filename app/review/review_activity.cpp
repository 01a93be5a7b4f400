#include "app/review/review_activity.hpp"

namespace montaro::review {

// Nothing is counted until review notes are saved, which comes with their saving.
void log_review_activity(core::AppState&) {}

}  // namespace montaro::review
