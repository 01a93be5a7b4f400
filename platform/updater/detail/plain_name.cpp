/*
 * Tells a plain entry name from a path in one byte scan; unsigned bytes keep UTF-8 names above the
 * space bound.
 */
#include "platform/updater/detail/plain_name.hpp"

namespace montaro::platform::updater::detail {

bool is_plain_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (unsigned char c : name) {
    if (c <= ' ' || c == 0x7F || c == '/' || c == '\\') return false;
  }
  return true;
}

}  // namespace montaro::platform::updater::detail
