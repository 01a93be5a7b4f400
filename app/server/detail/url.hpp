#pragma once
// What the HTTP client needs to know about a URL.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace montaro::server::detail {

// Scheme, host and port: the parts that decide where a request goes.
struct Origin {
  std::string scheme;  // lower case
  std::string host;    // lower case
  std::string port;    // the scheme's default port when the URL names none

  bool operator==(const Origin&) const = default;
};

// The origin of an absolute http or https URL, or why it is not one.
base::Result<Origin> url_origin(std::string_view url);

// Whether a redirect from one URL to another may keep the Authorization header: only to the
// same scheme, host and port, so a token never reaches another server or leaves TLS.
bool keeps_authorization(std::string_view from, std::string_view to);

}  // namespace montaro::server::detail
