#pragma once
// The declared records of the summaries in helpers.hpp, for the replies and events that carry them.

#include <cstdint>
#include <string>
#include <vector>

#include "app/core/helpers.hpp"
#include "json/records.hpp"

namespace montaro::core {

// How updating Resolve projects after a folder move went: "resolve":{"projects":…,"stuck":[…]}.
struct ResolveCounts {
  std::uint64_t projects = 0;
  std::vector<std::string> stuck;
};
constexpr auto json_record(const ResolveCounts*) {
  return json::record<ResolveCounts>("ResolveCounts",
                                     json::field("projects", &ResolveCounts::projects),
                                     json::field("stuck", &ResolveCounts::stuck));
}
ResolveCounts resolve_counts(const MoveSummary& summary);

// {"matched":…,"mismatched":[…],"missing":[…]}
constexpr auto json_record(const VerifyReport*) {
  return json::record<VerifyReport>("VerifyReport", json::field("matched", &VerifyReport::matched),
                                    json::field("mismatched", &VerifyReport::mismatched),
                                    json::field("missing", &VerifyReport::missing));
}

}  // namespace montaro::core
