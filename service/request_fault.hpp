#pragma once
// For tests only: requests of one method and path answer a bare status with no body, as a
// service without that endpoint or one that failed would. Off unless asked for.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/detail/api.hpp"

namespace montaro::service {

struct RequestFault {
  std::string method;
  std::vector<std::string> segments;  // percent-decoded; "*" stands for any one segment
  unsigned status = 500;

  // From "METHOD PATH STATUS", e.g. "DELETE /v1/workspaces/*/docs/series:s1 500"; none when it
  // isn't that form or the status is not 400 to 599.
  static std::optional<RequestFault> parse(std::string_view text);
  bool matches(const detail::Request& request) const;
};

}  // namespace montaro::service
