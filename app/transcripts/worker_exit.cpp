/*
 * Puts a process's end into words for a message. A signal is looked at first, and the exit code is
 * read only when there is none, with a missing code taken as 0.
 */
#include "app/transcripts/worker_exit.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>

#include "app/core/adapted_texts.hpp"
#include "base/fill.hpp"

namespace montaro::transcripts {

std::string worker_exit_text(const platform::ExitStatus& status) {
  if (status.signal) {
    // Gives the short name, such as "KILL" for 9, or null for a number it doesn't know.
    const char* name = ::sigabbrev_np(*status.signal);
    if (name != nullptr) return base::fill(core::k_ended_by_signal, {name});
    return "signal " + std::to_string(*status.signal);
  }
  // Codes with the highest bit set read in hexadecimal, as crash statuses do.
  const auto code = static_cast<std::uint32_t>(status.code.value_or(0));
  // So 3 stays decimal, while 0xC0000005 has the top bit set and reads "0xc0000005".
  if ((code & 0x80000000u) == 0) return "exit code: " + std::to_string(code);
  char hex[16];
  std::snprintf(hex, sizeof hex, "%x", static_cast<unsigned>(code));
  return std::string("exit code: 0x") + hex;
}

}  // namespace montaro::transcripts
