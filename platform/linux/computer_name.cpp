#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "base/utf8.hpp"
#include "platform/platform.hpp"

namespace montaro::platform {

std::optional<std::string> computer_name() {
  // COMPUTERNAME is rarely set here, but when it is it wins, empty or not.
  if (const char* value = std::getenv("COMPUTERNAME")) {
    if (base::valid_utf8(value)) return std::string(value);
  }
  char host[HOST_NAME_MAX + 1] = {};
  if (gethostname(host, sizeof host) == 0 && host[0] != '\0' && base::valid_utf8(host)) {
    return std::string(host);
  }
  return std::nullopt;
}

}  // namespace montaro::platform
