#pragma once
// Thread names for the kernel, the logs and crash records. Kept in the base layer because every
// layer that starts threads names them.

#include <string>
#include <string_view>

namespace montaro::base {

// Names the calling thread; the kernel is given at most its first 15 bytes.
void set_thread_name(std::string name);
// The name set for this thread, else "main" on the main thread and "unnamed" on any other.
std::string current_thread_name();
// The same name for a signal handler: no allocation, no locks; cut at 128 bytes.
std::string_view signal_safe_thread_name();

}  // namespace montaro::base
