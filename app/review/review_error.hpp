#pragma once
// Outcomes of saving review notes that the page tells apart; the error's text is the sentence
// the page shows.

#include <system_error>

#include "base/error.hpp"
#include "base/error_domain.hpp"

namespace montaro::review {

enum class ReviewError {
  clip_not_open = 1,  // the clip is none of the recent reviews, so its notes can't be saved now
};

const base::ErrorDomain& review_domain();
inline std::error_code make_error_code(ReviewError e) {
  return {static_cast<int>(e), review_domain()};
}

}  // namespace montaro::review

template <>
struct std::is_error_code_enum<montaro::review::ReviewError> : std::true_type {};
