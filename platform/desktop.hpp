#pragma once
// Whether this PC has a desktop to show things on.

namespace montaro::platform {

// Whether `shell_open` has a desktop to show things on; without one the opener starts, fails and
// nobody sees it.
bool can_shell_open();

}  // namespace montaro::platform
