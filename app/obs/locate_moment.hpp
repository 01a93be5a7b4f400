#pragma once
// flag_position's work, with its refusals kept apart from their wording, so that placing a flag
// can say "Flag not saved" where the dock's moment says "Not saved".

#include <utility>  // Boost 1.74's awaitable.hpp uses std::exchange without including it

#include <boost/asio/awaitable.hpp>

#include <string>

#include "app/obs/flags.hpp"

namespace montaro::obs {

struct MomentRefusal {
  std::string reason;     // what follows "Not saved: ", or the whole text
  bool not_saved = true;  // false: `reason` is a database error's own text, shown unchanged
};

boost::asio::awaitable<base::Expected<Moment, MomentRefusal>> locate_moment(core::App& app);

// The refusal as a sentence beginning with `lead` ("Not saved", "Flag not saved").
std::string refusal_text(const MomentRefusal& refusal, std::string_view lead);

}  // namespace montaro::obs
