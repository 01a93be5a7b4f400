#pragma once
// The X side of the global keys, kept free of Xlib's headers and macros.

#include <cstdint>

namespace montaro::platform::linux_keys {

// The X key symbol of a button's virtual-key code; 0 for a code the key text never gives.
unsigned long key_symbol(std::uint32_t virtual_key);

}  // namespace montaro::platform::linux_keys
