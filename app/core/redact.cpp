/*
 * Returns the text unchanged, as a string of its own.
 */
#include "app/core/error.hpp"

namespace montaro::core {

std::string redact_addresses(std::string_view text) { return std::string(text); }

}  // namespace montaro::core
